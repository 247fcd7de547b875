// The XML tree: records, parser, queries, entities and serialisation. Portable (no windows.h);
// the DLL layer converts strings and calls these.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "runtime.h"

enum { XML_ELEMENT = 0, XML_TEXT = 1, XML_COMMENT = 2, XML_PI = 3 };

// Callers of the DLL read these records through raw handles: field order and widths are fixed.
struct XmlAttrib;
struct XmlNode {
  int32_t type;
  int32_t depth;
  int32_t closed;        // 1: no end tag (empty-element tag, text, comment, PI)
  char* tag;             // element name, text, "!--", "?name"; 0 when empty
  char* comment;         // comment text; 0 when empty
  XmlAttrib* attrib;     // first attribute
  XmlNode* child;        // first child
  XmlNode* parent;
  XmlNode* next;         // next sibling
  XmlNode* prev;         // previous sibling
  XmlNode* next_created; // creation chain, document order
};

#pragma pack(push, 1)
struct XmlAttrib {
  char quote;  // the quote byte the value was written with
  char* name;
  char* value;  // 0 when empty
  XmlAttrib* next;
};
#pragma pack(pop)

#if UINTPTR_MAX == 0xffffffffu
static_assert(sizeof(XmlNode) == 44, "XmlNode layout");
static_assert(sizeof(XmlAttrib) == 13, "XmlAttrib layout");
#endif

// A borrowed byte string: any byte may occur, zero included.
struct XlStr {
  const char* p;
  size_t n;
};
inline XlStr xl_str(const char* p, size_t n) { XlStr s = {p, n}; return s; }
XlStr xl_zstr(const char* zero_terminated);  // 0 gives the empty text

// ---- parse and release ----
// 0 on failure, with the message in xl_xml_last_error.
XmlNode* xml_parse(const char* text, size_t n);
XmlNode* xml_parse_file(const char* name);
// Releases the node and every node after it on the creation chain.
void xml_free(XmlNode* node);

// ---- queries ----
XmlNode* xml_find_data_child(XmlNode* node);
const char* xml_child_data(XmlNode* node);  // 0 for none/empty
XmlNode* xml_find_node(XmlNode* start, int32_t level, XlStr tag, XlStr attr_name, XlStr attr_value);
XmlNode* xml_find_node_recursive(XmlNode* start, int32_t level, XlStr tag, XlStr attr_name,
                                 XlStr attr_value);
const char* xml_get_child_tag_data(XmlNode* node, XlStr tag);
const char* xml_extract_simple_child_data(XmlNode* node, XlStr tag);
XmlNode* xml_find_child(XmlNode* node, XlStr tag);
XmlNode* xml_find_specific_child(XmlNode* node, XlStr tag, XlStr attr_name, XlStr attr_value);
XmlAttrib* xml_attrib_exists(XmlNode* node, XlStr name);
int32_t xml_attrib_count(XmlNode* node);
// The index-th attribute's name trimmed of spaces (not zero-terminated); empty when none.
XlStr xml_attrib_name(XmlNode* node, int32_t index);
const char* xml_attrib_value(XmlNode* node, XlStr name);  // 0 for none/empty
int32_t xml_set_attrib(XmlNode* node, XlStr name, XlStr value);
void xml_add_child(XmlNode* parent, XmlNode* child);
XmlNode* xml_add_simple_child(XmlNode* parent, XlStr tag, XlStr data);

// ---- entities and serialisation: results are appended to out ----
void xml_clean(XlStr s, XlText& out);
void xml_unclean(XlStr s, XlText& out);
void xml_attrib_to_string(XmlNode* node, XlText& out);
void xml_node_to_string(XmlNode* node, bool formatted, XlText& out);
void xml_branch_to_string(XmlNode* node, bool formatted, XlText& out);
void xml_tree_to_string(XmlNode* node, bool formatted, XlText& out);
int32_t xml_tree_to_file(XmlNode* node, const char* name, bool overwrite);
int32_t xml_node_to_file(XmlNode* node, const char* name);

// ---- shared helpers ----
XlStr xl_trim(XlStr s);  // spaces (byte 32) off both ends
bool xl_equal(XlStr a, const char* zero_terminated);  // 0 equals only the empty text
void xml_set_error(const char* message);
// Decodes the five entities of s[0, n) into out (room for n bytes); returns the decoded length.
size_t xl_unclean_into(const char* s, size_t n, char* out);
void xml_free_attribs(XmlAttrib* chain);
