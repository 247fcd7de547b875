// What the writer does with the elements it enters: a "ClickUrl" opens a result file named after
// the address and writes the address and CR LF; the next "Url" adds the thumbnail address and
// closes the file. One result file is open at a time.
#pragma once
#include <stddef.h>
#include <string.h>

#include "result_name.h"

enum KvsResultTag { KVS_TAG_OTHER, KVS_TAG_CLICKURL, KVS_TAG_URL };

// Exact comparison, letter case included.
inline KvsResultTag kvs_result_tag(const char* tag) {
  if (strcmp(tag, "ClickUrl") == 0) return KVS_TAG_CLICKURL;
  if (strcmp(tag, "Url") == 0) return KVS_TAG_URL;
  return KVS_TAG_OTHER;
}

// Folder: bool create(const char* name, size_t len) creates or truncates the named result file
// and keeps it open; bool write(const char*, size_t), false when not every byte was written;
// void close(); void discard(), which closes the open file and deletes it.
template <class Folder>
struct KvsResultWriter {
  Folder* folder;
  bool open;
  bool failed;  // a write to the open file fell short

  explicit KvsResultWriter(Folder* f) : folder(f), open(false), failed(false) {}

  // A hit's video address. Any file still open is closed first, so a hit without a usable name
  // never gets the thumbnail meant for another, and the same name twice in a row is rewritten
  // rather than refused by the open file's sharing.
  void click_url(const char* text) {
    close();
    const char* name;
    size_t len;
    if (!kvs_result_file_name(text, &name, &len) || !folder->create(name, len)) return;
    open = true;
    write(text, strlen(text));
    write("\r\n", 2);
  }

  // The thumbnail address of the open file's hit; dropped when no file is open.
  void url(const char* text) {
    if (!open) return;
    size_t n = strlen(text);
    if (n) write(text, n);
    close();
  }

  // A file that could not be written whole (a full disk) is removed rather than left to be
  // listed as a hit with a cut-off or empty address.
  void close() {
    if (open && failed) folder->discard();
    else if (open) folder->close();
    open = false;
    failed = false;
  }

 private:
  void write(const char* p, size_t n) {
    if (!failed && !folder->write(p, n)) failed = true;
  }
};
