#include "open_store.h"

#include "pg_store.h"
#include "sqlite_store.h"

std::unique_ptr<WritableStore> open_store(const std::string& db, bool write, std::string* error) {
  if (db.compare(0, 13, "postgresql://") == 0 || db.compare(0, 11, "postgres://") == 0) {
    auto pg = std::make_unique<PgStore>();
    if (!pg->open(db, write, error)) return nullptr;
    return pg;
  }
  auto lite = std::make_unique<SqliteStore>();
  if (!lite->open(db, write, error)) return nullptr;
  return lite;
}
