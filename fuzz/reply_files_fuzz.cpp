// Any reply: the writer's walk must enter every element once, in document order, and so give the
// same result files as applying the writer to the elements along the parser's creation chain;
// every file name must be usable on Windows.
#include <stdint.h>
#include <stdlib.h>

#include "reply_files.h"

namespace {

bool usable(const std::string& name) {
  if (name.empty()) return false;
  bool only_dots_and_blanks = true;
  for (unsigned char c : name) {
    if (c < 32 || std::string("\"\\/:*?<>|").find((char)c) != std::string::npos) return false;
    if (c != '.' && c != ' ') only_dots_and_blanks = false;
  }
  return !only_dots_and_blanks;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string reply((const char*)data, size);
  auto walked = kvs_reply_files::files_of(reply);

  kvs_reply_files::MapFolder folder;
  KvsResultWriter<kvs_reply_files::MapFolder> writer(&folder);
  XmlNode* root = xml_parse(reply.data(), reply.size());
  for (XmlNode* n = root; n; n = n->next_created) {
    if (n->type != XML_ELEMENT) continue;
    const char* text = xml_child_data(n);
    KvsResultTag kind = kvs_result_tag(n->tag ? n->tag : "");
    if (kind == KVS_TAG_CLICKURL) writer.click_url(text ? text : "");
    if (kind == KVS_TAG_URL) writer.url(text ? text : "");
  }
  writer.close();
  if (root) xml_free(root);
  if (walked != folder.files) abort();

  for (auto& f : walked) {
    if (!usable(f.first)) abort();
    size_t eol = f.second.find("\r\n");
    if (eol == std::string::npos) abort();
  }
  return 0;
}
