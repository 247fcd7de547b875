// The library server under slow, greedy and hostile clients, as a separate process:
//   hostile SERVICE_BIN [SERVICE_BIN...]
// For each binary, on one generated index: 1 000 connections that send nothing or trickle a
// head a line at a time, 8 clients sending the most expensive search the service accepts, and
// one client measuring ordinary searches. Prints the measuring client's answered count and p99,
// the service's peak memory, and the time from SIGTERM (with every connection still open) to
// its exit; with several binaries, the ratios to the first. Loopback only, bounded in time.
// KVS_HOSTILE_VIDEOS (20000), KVS_HOSTILE_SECONDS (20) and KVS_HOSTILE_GREEDY (8 clients) size the run.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "service_load.h"
#include "sqlite_store.h"
#include "store_writer.h"

namespace {

constexpr int kSilent = 500, kTrickling = 500;
constexpr int kTrickleMs = 2000;        // one header line per trickling connection this often
constexpr int kReplyLimitMs = 5000;     // a reply not complete by then counts as unanswered
constexpr int kMeasureGapMs = 20;       // between the measuring client's searches
constexpr int kStopLimitSeconds = 30;   // after this a service that has not stopped is killed
// The most expensive search the new service accepts: 16 different one-letter words, each a
// prefix that fans out over many index terms, 50 results.
const char kGreedyQuery[] = "a%20b%20c%20d%20e%20f%20g%20h%20i%20l%20m%20n%20o%20p%20r%20s&results=50";

std::string env_or(const char* name, const char* fallback) {
  const char* v = getenv(name);
  return v && *v ? v : fallback;
}

int connect_loopback(int port) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons((uint16_t)port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (s >= 0 && connect(s, (sockaddr*)&a, sizeof a) == 0) {
    int yes = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    return s;
  }
  if (s >= 0) close(s);
  return -1;
}

// Sends one GET on the connection and reads its whole reply before the deadline; false when the
// reply did not come (the connection is then of no further use).
bool fetch(int s, const std::string& target, int limit_ms) {
  std::string req = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  if (send(s, req.data(), req.size(), MSG_NOSIGNAL) != (ssize_t)req.size()) return false;
  auto end = Clock::now() + std::chrono::milliseconds(limit_ms);
  std::string got;
  size_t need = std::string::npos;
  char buf[65536];
  while (got.size() < need) {
    int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    pollfd p = {s, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, left) <= 0) return false;
    ssize_t n = recv(s, buf, sizeof buf, 0);
    if (n <= 0) return false;
    got.append(buf, (size_t)n);
    size_t head = got.find("\r\n\r\n");
    if (need == std::string::npos && head != std::string::npos) {
      size_t cl = got.find("Content-Length: ");
      if (cl == std::string::npos || cl > head || got.compare(0, 12, "HTTP/1.1 200") != 0) return false;
      need = head + 4 + strtoull(got.c_str() + cl + 16, nullptr, 10);
    }
  }
  return true;
}

long rss_kb(pid_t pid, const char* field) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line))
    if (line.compare(0, strlen(field), field) == 0) return atol(line.c_str() + strlen(field));
  return 0;
}

struct Figures {
  size_t asked = 0, answered = 0, greedy = 0, reconnects = 0;
  double p50_ms = 0, p90_ms = 0, p99_ms = 0, max_ms = 0;  // over every measured search; an unanswered one counts as the limit
  double peak_mb = 0, stop_s = 0;
  int exit_status = -1;
};

// The slow connections: silent ones just stay; trickling ones send a request line, then one
// header line every kTrickleMs, never the end of the head. One closed by the service comes back.
class SlowCrowd {
 public:
  explicit SlowCrowd(int port) : port_(port) {
    for (int i = 0; i < kSilent + kTrickling; ++i) conns_.push_back(open_one(i));
    thread_ = std::thread([this] { run(); });
  }
  ~SlowCrowd() { close_all(); }
  void close_all() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
    for (int s : conns_)
      if (s >= 0) close(s);
    conns_.clear();
  }
  size_t reconnects() const { return reconnects_; }

 private:
  int open_one(int i) {
    int s = connect_loopback(port_);
    if (s >= 0 && i >= kSilent) send(s, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n", 33, MSG_NOSIGNAL);
    return s;
  }
  void run() {
    std::vector<pollfd> fds(conns_.size());
    for (int tick = 0; !done_; ++tick) {
      for (size_t i = 0; i < conns_.size(); ++i) fds[i] = {conns_[i], POLLIN, 0};
      poll(fds.data(), fds.size(), 100);
      for (size_t i = 0; i < conns_.size() && !done_; ++i) {
        char buf[4096];
        bool gone = conns_[i] < 0 || ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) &&
                                      recv(conns_[i], buf, sizeof buf, MSG_DONTWAIT) <= 0);
        if (gone) {
          if (conns_[i] >= 0) close(conns_[i]);
          conns_[i] = open_one((int)i);
          ++reconnects_;
        }
      }
      // Each trickling connection sends its next line once per kTrickleMs, spread over the ticks.
      int slot = tick % (kTrickleMs / 100);
      for (size_t i = kSilent; i < conns_.size(); ++i)
        if ((int)i % (kTrickleMs / 100) == slot && conns_[i] >= 0) send(conns_[i], "X-Slow: 1\r\n", 11, MSG_NOSIGNAL);
    }
  }
  int port_;
  std::vector<int> conns_;
  std::atomic<bool> done_{false};
  std::atomic<size_t> reconnects_{0};
  std::thread thread_;
};

Figures run_one(const std::string& bin, const std::string& db, double seconds, int greedy_clients_n) {
  Figures f;
  std::string port_file = db + ".port";
  remove(port_file.c_str());
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execl(bin.c_str(), bin.c_str(), "serve", "--db", db.c_str(), "--port", "0", "--port-file", port_file.c_str(),
          (char*)nullptr);
    _exit(127);
  }
  int port = 0;
  for (int i = 0; i < 500 && port <= 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::ifstream(port_file) >> port;
  }
  if (port <= 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    fprintf(stderr, "hostile: %s did not start\n", bin.c_str());
    return f;
  }

  std::atomic<bool> stop{false};
  std::atomic<long> peak_kb{0};
  std::thread sampler([&] {
    while (!stop) {
      peak_kb = std::max(peak_kb.load(), rss_kb(pid, "VmRSS:"));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  SlowCrowd crowd(port);
  std::string prefix = std::string(kSearchPath) + "?appid=" + kDefaultAppid + "&query=";
  std::atomic<size_t> greedy{0};
  std::vector<std::thread> greedy_clients;
  for (int g = 0; g < greedy_clients_n; ++g)
    greedy_clients.emplace_back([&] {
      int s = -1;
      while (!stop) {
        if (s < 0) s = connect_loopback(port);
        if (s >= 0 && fetch(s, prefix + kGreedyQuery, kReplyLimitMs)) {
          ++greedy;
        } else {
          if (s >= 0) close(s);
          s = -1;
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
      }
      if (s >= 0) close(s);
    });

  // The measuring client: ordinary searches, one at a time, on one keep-alive connection.
  std::vector<std::string> queries = make_queries(1000);
  std::vector<double> ms;
  auto started = Clock::now();
  int s = -1;
  for (size_t i = 0; seconds_since(started) < seconds; ++i) {
    if (s < 0) s = connect_loopback(port);
    auto t0 = Clock::now();
    bool ok = s >= 0 && fetch(s, prefix + queries[i % queries.size()], kReplyLimitMs);
    ms.push_back(ok ? seconds_since(t0) * 1e3 : kReplyLimitMs);
    ++f.asked;
    if (ok) {
      ++f.answered;
    } else if (s >= 0) {
      close(s);
      s = -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kMeasureGapMs));
  }
  if (s >= 0) close(s);
  std::sort(ms.begin(), ms.end());
  f.p50_ms = ms[ms.size() / 2];
  f.p90_ms = ms[ms.size() * 9 / 10];
  f.p99_ms = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
  f.max_ms = ms.back();
  f.greedy = greedy;
  f.reconnects = crowd.reconnects();

  // SIGTERM with every connection still open and the greedy clients still asking.
  long hwm = rss_kb(pid, "VmHWM:");
  auto t0 = Clock::now();
  kill(pid, SIGTERM);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) != pid) {
    if (seconds_since(t0) > kStopLimitSeconds) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  f.stop_s = seconds_since(t0);
  f.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  stop = true;
  for (std::thread& t : greedy_clients) t.join();
  sampler.join();
  crowd.close_all();
  f.peak_mb = std::max(hwm, peak_kb.load()) / 1024.0;
  remove(port_file.c_str());
  return f;
}

bool build_index(const std::string& db, size_t videos) {
  for (const char* end : {"", "-wal", "-shm"}) remove((db + end).c_str());
  SqliteStore w;
  std::string error;
  if (!w.open(db, true, &error) || !w.begin() || !w.add_root("/nonexistent")) return false;
  LibraryGen gen;
  for (size_t i = 0; i < videos; ++i) {
    IndexedVideo v;
    v.clip = gen.next();
    v.root = "/nonexistent";
    if (!w.put_video(v)) return false;
  }
  return w.commit() && w.optimize();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: hostile SERVICE_BIN [SERVICE_BIN...]\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  rlimit r;
  if (getrlimit(RLIMIT_NOFILE, &r) == 0) {
    r.rlim_cur = r.rlim_max;
    setrlimit(RLIMIT_NOFILE, &r);
  }
  size_t videos = strtoul(env_or("KVS_HOSTILE_VIDEOS", "20000").c_str(), nullptr, 10);
  double seconds = atof(env_or("KVS_HOSTILE_SECONDS", "20").c_str());
  int greedy = atoi(env_or("KVS_HOSTILE_GREEDY", "8").c_str());
  std::string db = env_or("TMPDIR", "/tmp") + "/kvs_hostile_" + std::to_string(getpid()) + ".db";
  if (!build_index(db, videos)) {
    fprintf(stderr, "hostile: cannot build the index %s\n", db.c_str());
    return 1;
  }
  printf("== hostile: %zu videos; %d silent + %d trickling connections, %d clients sending the most expensive "
         "search, one measuring client for %.0f s; a reply later than %d ms counts as unanswered\n",
         videos, kSilent, kTrickling, greedy, seconds, kReplyLimitMs);
  std::vector<Figures> all;
  for (int i = 1; i < argc; ++i) {
    Figures f = run_one(argv[i], db, seconds, greedy);
    all.push_back(f);
    printf("%s\n  measuring client: %zu of %zu answered; p50 %.1f ms, p90 %.1f ms, p99 %.1f ms, worst %.1f ms\n"
           "  expensive searches answered: %zu; slow connections closed by the service and opened again: %zu\n"
           "  peak memory (RSS): %.1f MB\n  SIGTERM to exit: %.2f s, exit status %d\n",
           argv[i], f.answered, f.asked, f.p50_ms, f.p90_ms, f.p99_ms, f.max_ms, f.greedy, f.reconnects, f.peak_mb, f.stop_s,
           f.exit_status);
    fflush(stdout);
  }
  // Each figure of a later binary beside the first one's ("-" where the first one's is zero).
  for (size_t i = 1; i < all.size(); ++i) {
    const Figures &a = all[0], &b = all[i];
    auto ratio = [](double x, double y) {
      char buf[32];
      if (y > 0) snprintf(buf, sizeof buf, "%.3g", x / y);
      else snprintf(buf, sizeof buf, "-");
      return std::string(buf);
    };
    printf("ratios %s / %s: answered share %s, p99 %s, expensive searches answered %s, peak memory %s, "
           "SIGTERM to exit %s\n",
           argv[i + 1], argv[1], ratio((double)b.answered / b.asked, (double)a.answered / a.asked).c_str(),
           ratio(b.p99_ms, a.p99_ms).c_str(), ratio((double)b.greedy, (double)a.greedy).c_str(),
           ratio(b.peak_mb, a.peak_mb).c_str(), ratio(b.stop_s, a.stop_s).c_str());
  }
  for (const char* end : {"", "-wal", "-shm"}) remove((db + end).c_str());
  return 0;
}
