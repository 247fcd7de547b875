// Entities and serialisation. Sibling lists are written by a loop with an explicit stack, so a
// deeply nested tree cannot exhaust the call stack.
#include <stdlib.h>
#include <string.h>

#include "xml.h"

namespace {

// Writes parsed XML nodes back out as text, encoding entities and line ends on the way. A
// 256-entry byte table marks the bytes that need work, and emit copies runs of plain bytes while
// substituting entities or CR LF for marked ones. node_string writes one node's opening part,
// end_tag writes its closing tag, and write_list walks a subtree depth-first with a growable array
// of open elements, calling both in order. The exported functions append attributes, a single
// node, a branch or a sibling list to a caller's XlText, or write a tree to a file.
enum { PLAIN = 0, ENTITY = 1, CR = 2, LF = 3 };
// Maps every byte value to one of the four kinds; bytes not listed in the constructor stay PLAIN.
struct ByteKinds {
  unsigned char k[256];
  ByteKinds() {
    memset(k, PLAIN, sizeof k);
    k[static_cast<unsigned char>('&')] = k[static_cast<unsigned char>('<')] = ENTITY;
    k[static_cast<unsigned char>('>')] = k[static_cast<unsigned char>('"')] = ENTITY;
    k[static_cast<unsigned char>('\'')] = ENTITY;
    k['\r'] = CR;
    k['\n'] = LF;
  }
};
// Built once during static initialisation, so emit only ever does a table lookup.
const ByteKinds kinds;

// Any byte other than the first four cases yields &apos;, so callers pass only bytes marked
// ENTITY; len excludes the terminator, for example 5 for "&amp;".
const char* entity(char c, size_t* len) {
  switch (c) {
    case '&': *len = 5; return "&amp;";
    case '<': *len = 4; return "&lt;";
    case '>': *len = 4; return "&gt;";
    case '"': *len = 6; return "&quot;";
    default: *len = 6; return "&apos;";
  }
}

// Appends s, encoding the five entities when clean is set and, when crlf is set, dropping every
// CR and writing every LF as CR LF (the line ends of a serialised sibling list).
void emit(XlText& out, const char* s, size_t n, bool clean, bool crlf) {
  if (!s) return;
  size_t run = 0;
  for (size_t i = 0; i < n; i++) {
    unsigned char k = kinds.k[static_cast<unsigned char>(s[i])];
    // A byte stays in the current run when it is plain, is an entity byte with clean off, or is CR
    // or LF with crlf off. Example: "a<b" with clean set appends "a", then "&lt;", then "b" after
    // the loop.
    if (k == PLAIN || (k == ENTITY && !clean) || (k >= CR && !crlf)) continue;
    if (i > run) xl_text_append(out, s + run, i - run);
    // The run restarts after the marked byte, so a CR with crlf set is dropped because nothing is
    // appended for it.
    run = i + 1;
    if (k == ENTITY) {
      size_t len;
      const char* e = entity(s[i], &len);
      xl_text_append(out, e, len);
    } else if (k == LF) {
      xl_text_append(out, "\r\n", 2);
    }
  }
  if (n > run) xl_text_append(out, s + run, n - run);
}

void emit_z(XlText& out, const char* s, bool clean, bool crlf) {
  if (s) emit(out, s, strlen(s), clean, crlf);
}

void indent(XlText& out, XmlNode* node) {
  for (int32_t i = 0; i < node->depth; i++) xl_text_append_char(out, ' ');
}

void attribs(XmlNode* node, XlText& out, bool crlf) {
  for (XmlAttrib* a = node->attrib; a; a = a->next) {
    if (!a->name) continue;
    xl_text_append_char(out, ' ');
    emit_z(out, a->name, false, crlf);
    xl_text_append_char(out, '=');
    // The attribute's own quote byte brackets the value; the value is written with clean on, so
    // any quote inside it becomes an entity.
    emit(out, &a->quote, 1, false, crlf);
    emit_z(out, a->value, true, crlf);
    emit(out, &a->quote, 1, false, crlf);
  }
}

void node_string(XmlNode* node, bool formatted, bool crlf, XlText& out) {
  // A node with no tag writes nothing, not even its indent; text nodes keep their text in tag.
  if (!node || !node->tag) return;
  // Formatted output indents one space per level of depth.
  if (formatted) indent(out, node);
  switch (node->type) {
    case XML_ELEMENT:
      xl_text_append_char(out, '<');
      emit_z(out, node->tag, false, crlf);
      attribs(node, out, crlf);
      // A closed element is written self-closing, and end_tag later writes nothing for it.
      if (node->closed) xl_text_append(out, " />", 3);
      else xl_text_append_char(out, '>');
      break;
    case XML_PI:
      xl_text_append_char(out, '<');
      emit_z(out, node->tag, false, crlf);
      attribs(node, out, crlf);
      xl_text_append(out, "?>", 2);
      break;
    case XML_COMMENT:
      if (node->comment) {
        xl_text_append(out, "<!-- ", 5);
        emit_z(out, node->comment, true, crlf);
        xl_text_append(out, "-->", 3);
      } else {
        xl_text_append(out, "<!-- -->", 8);
      }
      break;
    case XML_TEXT:
      emit_z(out, node->tag, true, crlf);
      break;
  }
  // In formatted mode every node line, opening or closing, ends with CR LF.
  if (formatted) xl_text_append(out, "\r\n", 2);
}

void end_tag(XmlNode* node, bool formatted, XlText& out) {
  // Only elements that are still open get a closing tag; the tag is always written with crlf on.
  if (node->type != XML_ELEMENT || node->closed != 0) return;
  if (formatted) indent(out, node);
  xl_text_append(out, "</", 2);
  emit_z(out, node->tag, false, true);
  xl_text_append_char(out, '>');
  if (formatted) xl_text_append(out, "\r\n", 2);
}

// The node with its subtree and, when siblings is set, every following sibling with theirs.
void write_list(XmlNode* node, bool formatted, bool siblings, XlText& out) {
  if (!node) return;
  // Grows by doubling, starting at 64 entries, and is freed on every exit path.
  XmlNode** open = 0;  // elements whose children are being written
  size_t depth = 0, capacity = 0;
  XmlNode* n = node;
  for (;;) {
    // Inside a list, line ends are always written as CR LF, unlike xml_node_to_string.
    node_string(n, formatted, true, out);
    if (n->child) {
      if (depth == capacity) {
        size_t cap = capacity ? capacity * 2 : 64;
        XmlNode** p = static_cast<XmlNode**>(realloc(open, cap * sizeof *p));
        // The break skips the closing tags of every element still on the stack.
        if (!p) break;  // out of memory: the text stops here
        open = p;
        capacity = cap;
      }
      open[depth++] = n;
      n = n->child;
      continue;
    }
    // Closes n, then moves to its next sibling; if there is none, pops the parent and closes that
    // in turn. Example: for branch A with children B and C, the order is A, B, /B, C, /C, /A, then
    // return.
    for (;;) {
      end_tag(n, formatted, out);
      // Siblings of nested nodes are always followed; siblings of the start node only when
      // siblings is set.
      XmlNode* next = depth || siblings ? n->next : 0;
      if (next) {
        n = next;
        break;
      }
      if (!depth) {
        free(open);
        return;
      }
      n = open[--depth];
    }
  }
  free(open);
}

}  // namespace

void xml_clean(XlStr s, XlText& out) { emit(out, s.p, s.n, true, false); }

void xml_unclean(XlStr s, XlText& out) {
  // Appending to out could move its buffer while s still points into it, so the text is copied
  // first; the copy lies outside out, so the recursion goes only one level deep.
  if (out.data && s.p >= out.data && s.p < out.data + out.capacity) {
    XlText copy = {0, 0, 0};  // decoding a text into its own buffer
    xl_text_set(copy, s.p, s.n);
    xml_unclean(xl_str(copy.data, copy.size), out);
    xl_text_release(copy);
    return;
  }
  size_t base = out.size;
  // The encoded bytes are copied in only to reserve space; xl_unclean_into then decodes over them
  // from base.
  xl_text_append(out, s.p, s.n);  // room for the result, which is never longer
  size_t n = xl_unclean_into(s.p, s.n, out.data + base);
  // Cuts the size back to the decoded length and terminates the text after it.
  out.size = base + n;
  out.data[out.size] = 0;
}

void xml_attrib_to_string(XmlNode* node, XlText& out) {
  if (node) attribs(node, out, false);
}

void xml_node_to_string(XmlNode* node, bool formatted, XlText& out) {
  node_string(node, formatted, false, out);
}

void xml_branch_to_string(XmlNode* node, bool formatted, XlText& out) {
  write_list(node, formatted, false, out);
}

void xml_tree_to_string(XmlNode* node, bool formatted, XlText& out) {
  write_list(node, formatted, true, out);
}

namespace {

// open_error is the text placed between the file name and the error number, and it differs between
// the two callers.
int32_t write_file(XmlNode* node, const char* name, const char* open_error) {
  uint32_t code = 0;
  void* f = xl_file_create(name, &code);
  if (!f) {
    XlText& e = xl_xml_last_error;
    xml_set_error("Unable to open output file '");
    xl_text_append_str(e, name);
    xl_text_append_str(e, open_error);
    xl_text_append_int(e, xl_error_number(code));
    return 0;
  }
  XlText text = {0, 0, 0};
  // Whatever the caller, the file gets the node, its subtree and every following sibling,
  // unformatted.
  xml_tree_to_string(node, false, text);
  xl_file_write(f, text.data, text.size);  // write errors after a good open are not reported
  xl_file_close(f);
  xl_text_release(text);
  return 1;
}

}  // namespace

int32_t xml_tree_to_file(XmlNode* node, const char* name, bool overwrite) {
  if (!node) return 0;
  // Deleting and then checking again turns a file that cannot be removed into an error, rather
  // than a failed create.
  if (xl_file_exists(name)) {
    if (!overwrite) {
      xml_set_error("Output file exists: ");
      xl_text_append_str(xl_xml_last_error, name);
      return 0;
    }
    xl_file_delete(name);
    if (xl_file_exists(name)) {
      xml_set_error("Output file exists and cannot be deleted.");
      return 0;
    }
  }
  return write_file(node, name, "', err=");
}

// Never overwrites an existing file, and writes through write_file, so the node's following
// siblings are written too.
int32_t xml_node_to_file(XmlNode* node, const char* name) {
  if (!node) return 0;
  if (xl_file_exists(name)) {
    xml_set_error("File '");
    xl_text_append_str(xl_xml_last_error, name);
    xl_text_append(xl_xml_last_error, "' already exists.", 17);
    return 0;
  }
  return write_file(node, name, "' err=");
}
