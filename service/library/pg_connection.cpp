#include "pg_connection.h"

#include <poll.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <thread>

#include "pg_store.h"

namespace pg_link {

namespace {

// A connection's sockets: keepalives find a peer that went away while the connection was idle
// in the pool, and unacknowledged data gives up after tcp_user_timeout instead of the kernel's
// quarter of an hour.
const char kKeepalivesIdleS[] = "5";
const char kKeepalivesIntervalS[] = "2";
const char kKeepalivesCount[] = "2";
const char kTcpUserTimeoutMs[] = "5000";

// A search's cost estimate can pass the JIT threshold, and compiling it costs far more (a good
// part of a second) than running it. Readers' sessions refuse writes: on a standby they would
// fail anyway, on a primary they must never happen.
const char kReaderOptions[] = "-c jit=off -c default_transaction_read_only=on";
const char kWriterOptions[] = "-c jit=off";

// PQcancel blocks (it connects and waits for the server to hang up), and the server it asks may
// be the one that does not answer: it runs on a thread of its own, a few at a time.
constexpr int kMaxCancels = 4;
std::atomic<int> cancels{0};

void cancel_in_background(PGconn* c) {
  if (cancels.fetch_add(1) >= kMaxCancels) {
    --cancels;
    return;  // the server will end the statement when it finds the connection closed
  }
  PGcancel* cancel = PQgetCancel(c);
  if (!cancel) {
    --cancels;
    return;
  }
  std::thread([cancel] {
    char ignored[256];
    PQcancel(cancel, ignored, sizeof ignored);
    PQfreeCancel(cancel);
    --cancels;
  }).detach();
}

std::vector<std::string> split(const std::string& s) {
  std::vector<std::string> out;
  size_t i = 0;
  for (;;) {
    size_t e = s.find(',', i);
    out.push_back(s.substr(i, e == std::string::npos ? std::string::npos : e - i));
    if (e == std::string::npos) return out;
    i = e + 1;
  }
}

// A value of the key=value form: quoted, with quote and backslash escaped.
std::string quoted(const std::string& v) {
  std::string out = "'";
  for (char ch : v) {
    if (ch == '\'' || ch == '\\') out += '\\';
    out += ch;
  }
  return out + "'";
}

}  // namespace

std::string message(PGconn* c) {
  std::string e = c ? PQerrorMessage(c) : "out of memory";
  while (!e.empty() && (e.back() == '\n' || e.back() == ' ')) e.pop_back();
  return e;
}

PGconn* connect(const std::string& address, Role role, std::string* error) {
  // The address's own settings come last, so they override these defaults.
  std::string timeout = std::to_string(kConnectTimeoutS);
  const char* keys[] = {"connect_timeout",  "keepalives",       "keepalives_idle", "keepalives_interval",
                        "keepalives_count", "tcp_user_timeout", "application_name", "options",
                        "dbname",           nullptr};
  const char* values[] = {timeout.c_str(),
                          "1",
                          kKeepalivesIdleS,
                          kKeepalivesIntervalS,
                          kKeepalivesCount,
                          kTcpUserTimeoutMs,
                          "kvs-service",
                          role == Role::reader ? kReaderOptions : kWriterOptions,
                          address.c_str(),
                          nullptr};
  PGconn* c = PQconnectdbParams(keys, values, 1);
  if (!c || PQstatus(c) != CONNECTION_OK) {
    if (error) *error = "cannot connect to " + redact_db_address(address) + ": " + message(c);
    PQfinish(c);
    return nullptr;
  }
  if (role == Role::reader) {
    PQsetnonblocking(c, 1);
    return c;
  }
  // The standby of a primary takes no writes; say so before anything is tried.
  PGresult* r = PQexec(c, "SELECT pg_is_in_recovery()");
  bool primary = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1 && PQgetvalue(r, 0, 0)[0] == 'f';
  bool answered = PQresultStatus(r) == PGRES_TUPLES_OK;
  PQclear(r);
  if (!primary) {
    if (error)
      *error = answered ? redact_db_address(address) +
                              " is a standby (a read-only replica): index writes to the primary only; give the"
                              " primary's address"
                        : "cannot connect to " + redact_db_address(address) + ": " + message(c);
    PQfinish(c);
    return nullptr;
  }
  return c;
}

PGresult* wait_result(PGconn* c, Clock::time_point deadline, std::string* error) {
  PGresult* last = nullptr;
  for (;;) {
    int unsent = PQflush(c);
    if (unsent < 0) break;
    if (unsent == 0 && !PQisBusy(c)) {
      PGresult* r = PQgetResult(c);
      if (!r) {
        if (!last && error) *error = message(c);
        return last;
      }
      PQclear(last);
      last = r;
      continue;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      PQclear(last);
      cancel_in_background(c);
      if (error) *error = "the database did not answer in time";
      return nullptr;
    }
    pollfd p{PQsocket(c), (short)(POLLIN | (unsent ? POLLOUT : 0)), 0};
    if (p.fd < 0) break;
    int n = poll(&p, 1, (int)left);
    if (n < 0 && errno != EINTR) break;
    if (n > 0 && (p.revents & (POLLIN | POLLERR | POLLHUP)) && !PQconsumeInput(c)) break;
  }
  PQclear(last);
  if (error) *error = message(c);
  return nullptr;
}

bool reusable(PGconn* c) { return PQstatus(c) == CONNECTION_OK && PQtransactionStatus(c) == PQTRANS_IDLE; }

bool join_addresses(const std::vector<std::string>& addresses, std::string* joined, std::string* error) {
  if (addresses.size() == 1) {
    *joined = addresses[0];
    return true;
  }
  std::vector<std::string> hosts, hostaddrs, ports;
  bool any_hostaddr = false;
  std::string common, first;
  for (const std::string& a : addresses) {
    char* err = nullptr;
    std::unique_ptr<PQconninfoOption, void (*)(PQconninfoOption*)> opts(PQconninfoParse(a.c_str(), &err),
                                                                       PQconninfoFree);
    if (!opts) {
      *error = "bad database address " + redact_db_address(a) + ": " + (err ? err : "out of memory");
      PQfreemem(err);
      return false;
    }
    std::vector<std::string> h, ha, p;
    std::string rest;
    for (PQconninfoOption* o = opts.get(); o->keyword; ++o) {
      std::string key = o->keyword, v = o->val ? o->val : "";
      if (key == "host") h = split(v);
      else if (key == "hostaddr") ha = split(v), any_hostaddr = any_hostaddr || !v.empty();
      else if (key == "port") p = split(v);
      else if (o->val) rest += " " + key + "=" + quoted(v);
    }
    size_t n = std::max({h.size(), ha.size(), p.size(), (size_t)1});
    h.resize(n), ha.resize(n);
    p.resize(n, p.size() == 1 ? p[0] : "");
    if (&a == &addresses[0]) common = rest, first = a;
    else if (rest != common) {
      *error = "the database addresses " + redact_db_address(first) + " and " + redact_db_address(a) +
               " differ in more than their hosts and ports";
      return false;
    }
    hosts.insert(hosts.end(), h.begin(), h.end());
    hostaddrs.insert(hostaddrs.end(), ha.begin(), ha.end());
    ports.insert(ports.end(), p.begin(), p.end());
  }
  auto list = [](const std::vector<std::string>& v) {
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) out += (i ? "," : "") + v[i];
    return quoted(out);
  };
  *joined = "host=" + list(hosts) + " port=" + list(ports) + (any_hostaddr ? " hostaddr=" + list(hostaddrs) : "") + common;
  return true;
}

}  // namespace pg_link
