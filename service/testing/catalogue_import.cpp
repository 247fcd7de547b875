// kvs-catalogue-import: replaces an index's contents with a catalogue's clips (catalogue.h), the
// tests' and the soak's fixtures. Test code, never shipped.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "catalogue.h"
#include "open_store.h"
#include "pg_store.h"

int main(int argc, char** argv) {
  if (argc != 4 || strcmp(argv[1], "--db") != 0) {
    fputs(
        "usage: kvs-catalogue-import --db DB DIR\n"
        "  DB: an SQLite file, or postgresql://[USER@]HOST[:PORT]/NAME; DIR holds catalogue.txt\n",
        stderr);
    return 2;
  }
  std::string db = argv[2], dir = argv[3], error;
  Catalogue cat;
  std::unique_ptr<WritableStore> store;
  if (!load_catalogue(dir, cat, error) || !(store = open_store(db, true, &error)) ||
      !import_catalogue(*store, cat, &error)) {
    fprintf(stderr, "kvs-catalogue-import: %s\n", error.c_str());
    return 1;
  }
  fprintf(stderr, "kvs-catalogue-import: %zu clips of %s indexed in %s\n", cat.clips.size(), dir.c_str(),
          redact_db_address(db).c_str());
  return 0;
}
