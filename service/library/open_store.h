// The index a --db value names: postgresql://... (or postgres://...) a PostgreSQL database,
// anything else an SQLite file.
#pragma once
#include <memory>
#include <string>

#include "store_writer.h"

// null with a message (never a password) when it cannot be opened.
std::unique_ptr<WritableStore> open_store(const std::string& db, bool write, std::string* error);
