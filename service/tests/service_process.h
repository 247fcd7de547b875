// kvs-service processes as a user runs them: `index` runs, and a `serve` process on a free port
// asked over HTTP.
#pragma once
#include <gtest/gtest.h>
#include <grp.h>
#include <httplib.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "clips.h"
#include "fixture_index.h"
#include "server.h"

// A kvs-service process with the given arguments; its output (stdout and stderr) in a file.
// `unprivileged`: run as the account "nobody" when the test runs as root (root reads any file).
class ServiceProcess {
 public:
  explicit ServiceProcess(std::vector<std::string> args, bool unprivileged = false,
                          const char* bin = KVS_SERVICE_BIN) {
    out_ = temp_path("proc") + ".out";
    const passwd* nobody = unprivileged && geteuid() == 0 ? getpwnam("nobody") : nullptr;
    pid_ = fork();
    if (pid_ == 0) {
      if (!freopen(out_.c_str(), "w", stdout)) _exit(126);
      dup2(fileno(stdout), 2);
      if (nobody && (setgroups(0, nullptr) != 0 || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0))
        _exit(125);
      std::vector<char*> argv{const_cast<char*>(bin)};
      for (std::string& a : args) argv.push_back(&a[0]);
      argv.push_back(nullptr);
      execv(bin, argv.data());
      _exit(127);
    }
  }
  ~ServiceProcess() {
    if (pid_ > 0 && !done_) {
      kill(pid_, SIGTERM);
      wait();
    }
    remove(out_.c_str());
  }
  int wait() {
    int status = 0;
    if (!done_ && waitpid(pid_, &status, 0) == pid_) code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    done_ = true;
    return code_;
  }
  std::string output() const { return read_file(out_); }

 private:
  pid_t pid_ = -1;
  bool done_ = false;
  int code_ = -1;
  std::string out_;
};

// `kvs-service index --db DB DIRS...` run to its end: its exit code, its output in *out.
inline int run_index(const std::string& db, const std::vector<std::string>& dirs, std::string* out,
                     bool unprivileged = false) {
  std::vector<std::string> args{"index", "--db", db};
  args.insert(args.end(), dirs.begin(), dirs.end());
  ServiceProcess p(args, unprivileged);
  int code = p.wait();
  *out = p.output();
  return code;
}

struct Reply {
  int status = 0;  // 0: no answer
  std::string body;
};

// `kvs-service serve --db DB [OPTIONS...]` on a free port.
class ServeProcess {
 public:
  explicit ServeProcess(const std::string& db, const std::vector<std::string>& options = {})
      : port_file_(temp_path("port")) {
    std::vector<std::string> args{"serve", "--db", db, "--port", "0", "--port-file", port_file_};
    args.insert(args.end(), options.begin(), options.end());
    proc_ = std::make_unique<ServiceProcess>(args);
    for (int i = 0; i < 1000 && port_ == 0; ++i) {
      std::string p = read_file(port_file_);
      if (!p.empty()) port_ = atoi(p.c_str());
      else std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~ServeProcess() { remove(port_file_.c_str()); }
  int port() const { return port_; }
  Reply get(const std::string& target) {
    httplib::Client cli("127.0.0.1", port_);
    cli.set_read_timeout(30, 0);
    auto res = cli.Get(target);
    return res ? Reply{res->status, res->body} : Reply{};
  }
  // A search for the raw query string `request` (with the appid added).
  Reply search(const std::string& request) {
    return get(std::string(kSearchPath) + "?appid=" + kDefaultAppid + "&results=50&" + request);
  }
  std::string output() const { return proc_->output(); }

 private:
  std::string port_file_;
  std::unique_ptr<ServiceProcess> proc_;
  int port_ = 0;
};

// The texts of every <tag>...</tag> of a reply, in order.
inline std::vector<std::string> reply_texts(const std::string& body, const std::string& tag) {
  std::vector<std::string> out;
  std::string open = "<" + tag + ">", close = "</" + tag + ">";
  for (size_t at = body.find(open); at != std::string::npos; at = body.find(open, at + 1)) {
    size_t from = at + open.size(), to = body.find(close, from);
    if (to == std::string::npos) break;
    out.push_back(body.substr(from, to - from));
  }
  return out;
}
