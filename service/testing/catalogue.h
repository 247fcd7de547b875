// The catalogue files the tests' fixtures are written in (a folder with a catalogue file and the
// files it names), and their import into an index.
#pragma once
#include <string>
#include <vector>

#include "clip.h"
#include "store_writer.h"

struct Catalogue {
  std::string dir;
  std::vector<Clip> clips;
  const Clip* find_video(const std::string& name) const;
  const Clip* find_thumb(const std::string& name) const;
};

// Reads <dir>/catalogue.txt. One clip per line, fields separated by tabs:
//   title, keywords, format, file, thumbnail [, width, height, duration, summary]
// file and thumbnail are paths relative to <dir>; thumbnail may be empty. Blank lines and lines
// starting with '#' are skipped. Texts are single-byte (Windows-1252) and used as they are.
// false with a message naming the line when a line is malformed or a named file is missing.
bool load_catalogue(const std::string& dir, Catalogue& out, std::string& error);

// Replaces the index's contents with a catalogue's clips (one transaction), in catalogue order.
bool import_catalogue(WritableStore& store, const Catalogue& catalogue, std::string* error);
