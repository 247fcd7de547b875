// The index a --db value names: postgresql://... (or postgres://...) a PostgreSQL database,
// anything else an SQLite file.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "store_writer.h"

// null with a message (never a password) when it cannot be opened.
std::unique_ptr<WritableStore> open_store(const std::string& db, bool write, std::string* error);

// Several --db values: PostgreSQL servers holding the same index (a primary and its standbys),
// tried in the order given (libpq's multi-host address; see pg_link::join_addresses). One value
// is as open_store() above.
std::unique_ptr<WritableStore> open_store(const std::vector<std::string>& dbs, bool write, std::string* error);
