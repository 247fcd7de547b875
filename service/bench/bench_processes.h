// What the benchmarks that start processes share: sizes from the environment, the CPU a
// process (or a database server with its backends) used, and `kvs-service serve` processes.
#pragma once
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

inline size_t env_size(const char* name, size_t fallback) {
  const char* v = getenv(name);
  return v && atol(v) > 0 ? (size_t)atol(v) : fallback;
}

inline std::string read_all(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// CPU seconds (user + system) of one process, 0 when it is gone.
inline double cpu_of(pid_t pid) {
  std::string s = read_all("/proc/" + std::to_string(pid) + "/stat");
  size_t close = s.rfind(')');
  if (close == std::string::npos) return 0;
  unsigned long utime = 0, stime = 0;
  // Fields after the name: state ppid ... utime (14th field) stime (15th).
  sscanf(s.c_str() + close + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime);
  return (double)(utime + stime) / (double)sysconf(_SC_CLK_TCK);
}

inline pid_t parent_of(pid_t pid) {
  std::string s = read_all("/proc/" + std::to_string(pid) + "/stat");
  size_t close = s.rfind(')');
  int ppid = 0;
  if (close != std::string::npos) sscanf(s.c_str() + close + 2, "%*c %d", &ppid);
  return ppid;
}

// The database server: its postmaster and every process it started, by pid.
inline std::map<pid_t, double> database_cpu(pid_t postmaster) {
  std::map<pid_t, double> out;
  out[postmaster] = cpu_of(postmaster);
  DIR* d = opendir("/proc");
  while (dirent* e = d ? readdir(d) : nullptr) {
    pid_t pid = atoi(e->d_name);
    if (pid > 0 && parent_of(pid) == postmaster) out[pid] = cpu_of(pid);
  }
  if (d) closedir(d);
  return out;
}

inline double delta(const std::map<pid_t, double>& before, const std::map<pid_t, double>& after) {
  double d = 0;
  for (const auto& a : after) {
    auto b = before.find(a.first);
    d += a.second - (b == before.end() ? 0 : b->second);
  }
  return d;
}

inline double self_cpu() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

// This program again under pg-server.sh (KVS_PG_SCRIPT) with its `flags`: a private PostgreSQL
// server (and standbys) for the length of the run. Returns only when it cannot.
inline int run_under_pg_server(std::vector<const char*> flags, int argc, char** argv) {
  std::vector<char*> args = {const_cast<char*>(KVS_PG_SCRIPT), const_cast<char*>("run")};
  for (const char* f : flags) args.push_back(const_cast<char*>(f));
  args.push_back(const_cast<char*>("--"));
  for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  execv(KVS_PG_SCRIPT, args.data());
  perror("cannot start pg-server.sh");
  return 1;
}

// A `kvs-service serve` process on a free port; `ranked`: every search ranks every match, as
// before the kept lists (KVS_SEARCH_RANKED=1).
class Serve {
 public:
  explicit Serve(const std::string& db, bool ranked = false) {
    port_file_ = "/tmp/kvs_store_bench_port_" + std::to_string(getpid()) + "_" + std::to_string(++serial_);
    remove(port_file_.c_str());
    pid_ = fork();
    if (pid_ == 0) {
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      if (ranked) setenv("KVS_SEARCH_RANKED", "1", 1);
      execl(KVS_SERVICE_BIN, KVS_SERVICE_BIN, "serve", "--db", db.c_str(), "--port", "0", "--port-file",
            port_file_.c_str(), (char*)nullptr);
      _exit(127);
    }
    for (int i = 0; i < 3000 && port_ == 0; ++i) {
      std::string p = read_all(port_file_);
      if (!p.empty()) port_ = atoi(p.c_str());
      else usleep(10000);
    }
  }
  ~Serve() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    remove(port_file_.c_str());
  }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }

 private:
  static inline int serial_ = 0;
  std::string port_file_;
  pid_t pid_ = -1;
  int port_ = 0;
};
