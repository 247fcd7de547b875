// The parser against a literal byte-at-a-time transcription of its rules (same trees, same
// messages), then every serialiser and search on what it built, and a serialise-parse round trip
// where the format promises one.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "xml.h"
#include "xml_reference.h"

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "mismatch: %s\n", what);
    abort();
  }
}

bool round_trip_promised(XmlNode* root) {
  XmlNode* last = root;
  while (last->next) last = last->next;
  if (last->type == XML_TEXT && last->tag) return false;  // text after the last tag makes no node
  for (XmlNode* n = root; n; n = n->next_created) {
    if (n->type == XML_COMMENT) return false;  // comments gain a space and are not decoded
    if (n->type == XML_PI) {
      size_t len = strlen(n->tag);
      if (!n->attrib || n->tag[len - 1] == '?') return false;  // "<?pi?>" reads back as "?pi?"
    }
    // an empty tag "<>" makes a text node right after another (or first)
    if (n->type == XML_TEXT && (n == root || (n->next_created && n->next_created->type == XML_TEXT)))
      return false;
    for (XmlAttrib* a = n->attrib; a; a = a->next) {
      const char* name = a->name;
      if (name && strpbrk(name, "&<>\"'=")) return false;  // decoded names are written raw
    }
  }
  return true;
}

std::string tree(XmlNode* n, bool formatted) {
  XlText t = {0, 0, 0};
  xml_tree_to_string(n, formatted, t);
  std::string s(xl_text_str(t), t.size);
  xl_text_release(t);
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string doc(reinterpret_cast<const char*>(data), size);
  xml_set_error("unchanged");
  XmlNode* root = xml_parse(doc.data(), doc.size());
  ref::Result want = ref::parse(doc);
  std::string message(xl_text_str(xl_xml_last_error), xl_xml_last_error.size);
  if (want.failed) {
    check(!root, "failure expected");
    check(message == want.message, "message");
    return 0;
  }
  check(message == "unchanged", "no message after success");
  check((root != nullptr) == !want.nodes.empty(), "root");
  if (!root) return 0;
  check(ref::mismatch(root, want).empty(), ref::mismatch(root, want).c_str());

  std::string flat = tree(root, false);
  check(flat.find('\r') == std::string::npos || flat.find("\r\n") != std::string::npos, "CR LF");
  tree(root, true);
  XlText t = {0, 0, 0};
  for (XmlNode* n = root; n; n = n->next_created) {
    xl_text_set(t, "", 0);
    xml_node_to_string(n, true, t);
    xml_branch_to_string(n, false, t);
    xml_attrib_to_string(n, t);
    XlStr tag = xl_zstr(n->tag);
    XlStr none = xl_str("", 0);
    check(xml_find_node(root, -1, tag, none, none) != nullptr || n->type != XML_ELEMENT, "find");
    xml_find_node_recursive(root, -1, tag, none, none);
    xml_find_child(n, tag);
    xml_find_data_child(n);
  }
  xl_text_release(t);

  if (round_trip_promised(root)) {
    XmlNode* again = xml_parse(flat.data(), flat.size());
    check(again != nullptr, "serialised text parses");
    check(tree(again, false) == flat, "round trip");
    xml_free(again);
  }
  xml_free(root);
  return 0;
}
