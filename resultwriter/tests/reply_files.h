// Runs the writer's walk and result logic natively over a reply parsed by the XML library's
// portable core, collecting the result files in memory.
#pragma once
#include <map>
#include <string>

#include "element_walk.h"
#include "result_writer.h"
#include "xml.h"

namespace kvs_reply_files {

struct CoreTree {
  static XmlNode* n(uintptr_t h) { return (XmlNode*)h; }
  int type(uintptr_t h) const { return h ? n(h)->type : -1; }
  uintptr_t child(uintptr_t h) const { return h ? (uintptr_t)n(h)->child : 0; }
  uintptr_t next(uintptr_t h) const { return h ? (uintptr_t)n(h)->next : 0; }
  uintptr_t parent(uintptr_t h) const { return h ? (uintptr_t)n(h)->parent : 0; }
};

struct MapFolder {
  std::map<std::string, std::string> files;
  std::string current;
  size_t room = (size_t)-1;  // bytes the disk still takes
  bool create(const char* name, size_t len) {
    current.assign(name, len);
    files[current].clear();
    return true;
  }
  bool write(const char* p, size_t n) {
    size_t fits = n < room ? n : room;
    files[current].append(p, fits);
    room -= fits;
    return fits == n;
  }
  void close() { current.clear(); }
  void discard() {
    files.erase(current);
    current.clear();
  }
};

inline void on_element(KvsWalk& w) {
  auto& writer = *(KvsResultWriter<MapFolder>*)w.context;
  XmlNode* node = (XmlNode*)w.current;
  KvsResultTag kind = kvs_result_tag(node->tag ? node->tag : "");
  const char* text = xml_child_data(node);
  if (kind == KVS_TAG_CLICKURL) writer.click_url(text ? text : "");
  if (kind == KVS_TAG_URL) writer.url(text ? text : "");
}

inline void on_leave(KvsWalk&) {}

// The result files a reply gives: name -> content. *parsed is false when the reply does not parse.
// `room` is what the disk takes before it is full.
inline std::map<std::string, std::string> files_of(const std::string& reply, bool* parsed = nullptr,
                                                   size_t room = (size_t)-1) {
  MapFolder folder;
  folder.room = room;
  KvsResultWriter<MapFolder> writer(&folder);
  XmlNode* root = xml_parse(reply.data(), reply.size());
  if (parsed) *parsed = root != nullptr;
  if (root) {
    KvsWalk walk = {(uintptr_t)root, 0, on_element, on_leave, &writer};
    kvs_element_walk(walk, CoreTree());
    xml_free(root);
  }
  writer.close();
  return folder.files;
}

}  // namespace kvs_reply_files
