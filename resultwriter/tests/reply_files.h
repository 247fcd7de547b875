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
  bool create(const char* name, size_t len) {
    current.assign(name, len);
    files[current].clear();
    return true;
  }
  void write(const char* p, size_t n) { files[current].append(p, n); }
  void close() { current.clear(); }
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
inline std::map<std::string, std::string> files_of(const std::string& reply, bool* parsed = nullptr) {
  MapFolder folder;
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
