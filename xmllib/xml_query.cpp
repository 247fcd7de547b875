// Navigation, searches, attributes and adding nodes. Every walk is a loop (deep documents must
// not exhaust the stack); a node handle 0 gives the neutral result.
#include <stdlib.h>
#include <string.h>

#include "xml.h"

namespace {

// The pending siblings of a depth-first walk.
struct NodeStack {
  // A heap array grown with realloc and released by the destructor; size counts the live entries.
  XmlNode** items = 0;
  size_t size = 0;
  size_t capacity = 0;
  ~NodeStack() { free(items); }
  // Capacity goes 0, 64, 128, 256 and so on. When realloc fails, the old block and the contents
  // stay as they were and false is returned.
  bool push(XmlNode* n) {
    if (size == capacity) {
      size_t cap = capacity ? capacity * 2 : 64;
      XmlNode** p = static_cast<XmlNode**>(realloc(items, cap * sizeof *p));
      if (!p) return false;
      items = p;
      capacity = cap;
    }
    items[size++] = n;
    return true;
  }
  XmlNode* pop() { return size ? items[--size] : 0; }
};

// Compares by length and bytes, so neither side needs a terminator and zero bytes compare like any
// other byte.
bool same(XlStr a, XlStr b) { return a.n == b.n && memcmp(a.p, b.p, a.n) == 0; }

// Rules shared by both searches: an element with exactly this tag and, when an attribute name is
// given, exactly this value for it (a missing attribute has the empty value).
bool search_match(XmlNode* n, XlStr tag, XlStr attr_name, XlStr attr_value) {
  // The tag must match exactly, untrimmed. Text, comment and PI nodes never match, and neither
  // does an element with tag 0.
  if (n->type != XML_ELEMENT || !n->tag || !xl_equal(tag, n->tag)) return false;
  // An empty attr_name turns off the attribute test. Because xml_attrib_value gives 0 both when
  // the attribute is missing and when its value is empty, an empty attr_value matches either case.
  return attr_name.n == 0 || xl_equal(attr_value, xml_attrib_value(n, attr_name));
}

}  // namespace

// Follows first children downward, never siblings. For <a><b>x</b></a> called on a, a's child is b
// and b's child is the text x, so that text node is returned.
XmlNode* xml_find_data_child(XmlNode* node) {
  for (XmlNode* n = node ? node->child : 0; n; n = n->child) {
    if (n->type == XML_TEXT) return n;
  }
  return 0;
}

const char* xml_child_data(XmlNode* node) {
  XmlNode* d = xml_find_data_child(node);
  return d ? d->tag : 0;
}

XmlNode* xml_find_node(XmlNode* start, int32_t level, XlStr tag, XlStr attr_name,
                       XlStr attr_value) {
  if (!start) return 0;
  // The creation chain is in document order, so the walk continues past start's own subtree. It
  // keeps every later node at least as deep as start, and level, when not -1, is an absolute depth
  // counted from the root at 0.
  for (XmlNode* n = start; n; n = n->next_created) {
    if (level != -1 && n->depth != level) continue;
    if (n->depth < start->depth) continue;
    if (search_match(n, tag, attr_name, attr_value)) return n;
  }
  return 0;
}

// The node, its descendants, its following siblings and theirs, in document order; a node deeper
// than the level ends the search of its sibling line.
XmlNode* xml_find_node_recursive(XmlNode* start, int32_t level, XlStr tag, XlStr attr_name,
                                 XlStr attr_value) {
  // Holds the next siblings put aside when the walk goes down into a child; popping one resumes
  // that sibling line.
  NodeStack pending;
  XmlNode* n = start;
  for (;;) {
    // Siblings share a depth, so once one is too deep the rest of its line is too, and the walk
    // moves to a sibling put aside earlier.
    if (!n || (level != -1 && n->depth > level)) {
      if (!pending.size) return 0;
      n = pending.pop();
      continue;
    }
    if (search_match(n, tag, attr_name, attr_value)) return n;
    // Descends only when the children's depth would not exceed level. A failed push ends the
    // search as not found.
    if ((level == -1 || n->depth < level) && n->child) {
      if (n->next && !pending.push(n->next)) return 0;
      n = n->child;
    } else {
      n = n->next;
    }
  }
}

const char* xml_get_child_tag_data(XmlNode* node, XlStr tag) {
  return xml_child_data(xml_find_node(node, -1, tag, xl_str("", 0), xl_str("", 0)));
}

// Fixes the depth at one below node, with the search running along the creation chain from node.
const char* xml_extract_simple_child_data(XmlNode* node, XlStr tag) {
  if (!node) return 0;
  return xml_child_data(xml_find_node(node, node->depth + 1, tag, xl_str("", 0), xl_str("", 0)));
}

XmlNode* xml_find_child(XmlNode* node, XlStr tag) {
  if (!node) return 0;
  XlStr t = xl_trim(tag);
  for (XmlNode* c = node->child; c; c = c->next) {
    if (c->type == XML_ELEMENT && c->tag && xl_equal(t, c->tag)) return c;
  }
  return 0;
}

// Unlike xml_find_child, this trims the stored tag too and checks no node type. The attribute test
// always applies, so a missing attribute matches only an empty attr_value.
XmlNode* xml_find_specific_child(XmlNode* node, XlStr tag, XlStr attr_name, XlStr attr_value) {
  if (!node) return 0;
  XlStr t = xl_trim(tag);
  for (XmlNode* c = node->child; c; c = c->next) {
    if (c->tag && same(t, xl_trim(xl_zstr(c->tag))) &&
        xl_equal(attr_value, xml_attrib_value(c, attr_name)))
      return c;
  }
  return 0;
}

// Both names are trimmed of spaces before comparing. With duplicate names, the first in the chain
// wins.
XmlAttrib* xml_attrib_exists(XmlNode* node, XlStr name) {
  if (!node) return 0;
  XlStr t = xl_trim(name);
  for (XmlAttrib* a = node->attrib; a; a = a->next) {
    if (same(t, xl_trim(xl_zstr(a->name)))) return a;
  }
  return 0;
}

int32_t xml_attrib_count(XmlNode* node) {
  int32_t count = 0;
  for (XmlAttrib* a = node ? node->attrib : 0; a; a = a->next) count++;
  return count;
}

// The index is 1-based. With two attributes, index 3 steps past the end and gives the empty text.
XlStr xml_attrib_name(XmlNode* node, int32_t index) {
  if (index < 1) return xl_str("", 0);
  XmlAttrib* a = node ? node->attrib : 0;
  for (int32_t i = 1; a && i < index; i++) a = a->next;
  return a ? xl_trim(xl_zstr(a->name)) : xl_str("", 0);
}

const char* xml_attrib_value(XmlNode* node, XlStr name) {
  XmlAttrib* a = xml_attrib_exists(node, name);
  return a ? a->value : 0;
}

// An existing attribute keeps its quote byte and place, with only the value replaced. A new one is
// appended last, written with '"'.
int32_t xml_set_attrib(XmlNode* node, XlStr name, XlStr value) {
  if (!node) return 0;
  XlStr t = xl_trim(name);
  if (t.n == 0) return 0;
  XmlAttrib* a = xml_attrib_exists(node, t);
  if (a) {
    xl_free(a->value);
    a->value = xl_copy_text(value.p, value.n);
    return 1;
  }
  a = static_cast<XmlAttrib*>(xl_alloc(sizeof(XmlAttrib)));
  if (!a) return 0;
  a->quote = '"';
  a->name = xl_copy_text(t.p, t.n);
  a->value = xl_copy_text(value.p, value.n);
  if (!node->attrib) {
    node->attrib = a;
  } else {
    XmlAttrib* last = node->attrib;
    while (last->next) last = last->next;
    last->next = a;
  }
  return 1;
}

// Sets the depth of the child alone, not of its descendants. The creation chain and any previous
// parent's links are left untouched.
void xml_add_child(XmlNode* parent, XmlNode* child) {
  if (!parent || !child) return;
  if (!parent->child) {
    parent->child = child;
  } else {
    XmlNode* last = parent->child;
    while (last->next) last = last->next;
    if (last == child) return;  // already the last child: linking it to itself would loop
    last->next = child;
    child->prev = last;
  }
  child->parent = parent;
  child->depth = parent->depth + 1;
}

// Both new nodes go at the end of the creation chain reached from parent, so xml_free on the root
// releases them and xml_find_node can reach them. The tag is trimmed, while data is copied as
// given, without entity decoding.
XmlNode* xml_add_simple_child(XmlNode* parent, XlStr tag, XlStr data) {
  XlStr t = xl_trim(tag);
  if (t.n == 0 || !parent) return 0;
  XmlNode* e = static_cast<XmlNode*>(xl_alloc(sizeof(XmlNode)));
  if (!e) return 0;
  XmlNode* last = parent;
  while (last->next_created) last = last->next_created;
  last->next_created = e;
  XmlNode* text = static_cast<XmlNode*>(xl_alloc(sizeof(XmlNode)));
  if (!text) return 0;
  e->next_created = text;
  e->type = XML_ELEMENT;
  e->closed = 0;
  e->tag = xl_copy_text(t.p, t.n);
  text->type = XML_TEXT;
  text->closed = 1;
  text->tag = xl_copy_text(data.p, data.n);
  xml_add_child(e, text);
  xml_add_child(parent, e);
  return e;
}
