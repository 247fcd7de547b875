// Connections to PostgreSQL that never wait without end: a database that stops answering (a
// network cut, a frozen or overloaded server) costs a search a bounded time and then a failure,
// which the server answers with 503, and the next search connects afresh. Several servers (a
// primary and its hot standbys) are libpq's own multi-host addresses; nothing here fails over
// by itself beyond what libpq does.
#pragma once
#include <libpq-fe.h>

#include <chrono>
#include <string>
#include <vector>

namespace pg_link {

using Clock = std::chrono::steady_clock;

// What one search may spend on the database, connecting included: the 503 comes well within
// the 5 s a client is promised.
constexpr std::chrono::milliseconds kSearchBudget{4500};
// Per host tried (libpq's own setting, whole seconds, 2 at least).
constexpr int kConnectTimeoutS = 2;

enum class Role {
  reader,  // serve: a read-only session on any server of the address, standbys included
  writer,  // index: must be a primary
};

// A connection to `address` (postgresql://... with one or several hosts, or key=value settings).
// Readers' sessions refuse every write, so a service can never change the index it serves; a
// writer is refused with a clear message when the server is a standby. null with a message
// (never the password) when it cannot.
PGconn* connect(const std::string& address, Role role, std::string* error);

// The result of the statement just sent on `c` (PQsendQuery...), or null with a message when
// it failed or `deadline` passed first. On a time-out the statement is cancelled and `c` is left
// busy: it must be closed, not used again (see reusable()).
PGresult* wait_result(PGconn* c, Clock::time_point deadline, std::string* error);

// Whether `c` may serve another statement: connected and idle.
bool reusable(PGconn* c);

// Several --db values as one libpq address with their hosts in order (host=a,b port=x,y): every
// other setting (database, user, ...) must be the same in all. One value is returned as given.
bool join_addresses(const std::vector<std::string>& addresses, std::string* joined, std::string* error);

// libpq's last message for `c`, without the trailing newline.
std::string message(PGconn* c);

}  // namespace pg_link
