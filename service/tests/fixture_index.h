// The fixture catalogue as the service serves it: indexed into a fresh SQLite file.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "catalogue.h"
#include "indexer.h"
#include "sqlite_store.h"

inline std::string temp_path(const std::string& what) {
  static int serial = 0;
  return ::testing::TempDir() + "kvs_" + what + "_" + std::to_string(getpid()) + "_" + std::to_string(++serial);
}

inline void remove_index(const std::string& db) {
  for (const char* end : {"", "-wal", "-shm"}) remove((db + end).c_str());
}

// Indexes the catalogue at `dir` into `db` and opens it for reading; null (with a test failure)
// when either fails.
inline std::unique_ptr<SqliteStore> index_catalogue(const std::string& dir, const std::string& db) {
  std::string error;
  Catalogue cat;
  {
    SqliteStore w;
    if (!w.open(db, true, &error) || !load_catalogue(dir, cat, error) || !import_catalogue(w, cat, &error)) {
      ADD_FAILURE() << error;
      return nullptr;
    }
  }
  auto store = std::make_unique<SqliteStore>();
  if (!store->open(db, false, &error)) {
    ADD_FAILURE() << error;
    return nullptr;
  }
  return store;
}

class FixtureIndex : public ::testing::Test {
 protected:
  void SetUp() override {
    db = temp_path("fixture") + ".db";
    store = index_catalogue(KVS_SERVICE_FIXTURES, db);
    ASSERT_TRUE(store);
  }
  void TearDown() override {
    store.reset();
    remove_index(db);
  }
  std::string db;
  std::unique_ptr<SqliteStore> store;
};
