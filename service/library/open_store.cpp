#include "open_store.h"

#include "pg_connection.h"
#include "pg_store.h"
#include "sqlite_store.h"

namespace {

bool is_pg_address(const std::string& db) {
  return db.compare(0, 13, "postgresql://") == 0 || db.compare(0, 11, "postgres://") == 0;
}

std::unique_ptr<WritableStore> open_pg(const std::string& address, bool write, std::string* error) {
  auto pg = std::make_unique<PgStore>();
  if (!pg->open(address, write, error)) return nullptr;
  return pg;
}

}  // namespace

std::unique_ptr<WritableStore> open_store(const std::string& db, bool write, std::string* error) {
  if (is_pg_address(db)) return open_pg(db, write, error);
  auto lite = std::make_unique<SqliteStore>();
  if (!lite->open(db, write, error)) return nullptr;
  return lite;
}

std::unique_ptr<WritableStore> open_store(const std::vector<std::string>& dbs, bool write, std::string* error) {
  if (dbs.size() == 1) return open_store(dbs[0], write, error);
  for (const std::string& db : dbs)
    if (!is_pg_address(db)) {
      *error = "several --db are PostgreSQL servers of one index (postgresql://...), not " + db;
      return nullptr;
    }
  std::string joined;
  if (!pg_link::join_addresses(dbs, &joined, error)) return nullptr;
  return open_pg(joined, write, error);
}
