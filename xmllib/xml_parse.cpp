// The one-pass parser. Its rules are those of a byte-at-a-time state machine; this one finds the
// end of each run (tag name, attribute name, value, text, comment) with a table or memchr and
// copies the run once, so nothing is allocated per byte and no accumulators are needed: every
// accumulator of the byte-wise machine is a contiguous slice of the input.
#include <string.h>

#include "xml.h"

namespace {

enum State { TAG_NAME, INSIDE_TAG, ATTRIB_NAME, BEFORE_VALUE, ATTRIB_VALUE, CONTENT, COMMENT };

// Bytes that end a run in the tag-name and attribute-name states.
enum { STOP_TAG = 1, STOP_ATTRIB = 2 };
struct StopTable {
  unsigned char t[256];
  StopTable() {
    for (int c = 0; c < 256; c++) {
      bool ws = c < 33;
      t[c] = 0;
      if (ws || c == '-' || c == '"' || c == '\'' || c == '<' || c == '=' || c == '>')
        t[c] |= STOP_TAG;
      if (ws || c == '"' || c == '\'' || c == '<' || c == '=' || c == '>') t[c] |= STOP_ATTRIB;
    }
  }
};
const StopTable stops;

inline bool is_space(unsigned char c) { return c < 33; }

}  // namespace

// Entity decoding in one pass: the five entities start with "&", contain no other "&" and
// decode to bytes that occur in none of them, so one left-to-right pass gives what replacing
// each entity over the whole text in turn gives.
size_t xl_unclean_into(const char* s, size_t n, char* out) {
  if (n == 0) return 0;
  const char* amp = static_cast<const char*>(memchr(s, '&', n));
  if (!amp) {
    memcpy(out, s, n);
    return n;
  }
  size_t k = amp - s;
  memcpy(out, s, k);
  size_t i = k;
  while (i < n) {
    char c = s[i];
    if (c == '&') {
      size_t rest = n - i;
      if (rest >= 6 && memcmp(s + i, "&apos;", 6) == 0) { out[k++] = '\''; i += 6; continue; }
      if (rest >= 6 && memcmp(s + i, "&quot;", 6) == 0) { out[k++] = '"'; i += 6; continue; }
      if (rest >= 4 && memcmp(s + i, "&gt;", 4) == 0) { out[k++] = '>'; i += 4; continue; }
      if (rest >= 4 && memcmp(s + i, "&lt;", 4) == 0) { out[k++] = '<'; i += 4; continue; }
      if (rest >= 5 && memcmp(s + i, "&amp;", 5) == 0) { out[k++] = '&'; i += 5; continue; }
    }
    out[k++] = c;
    i++;
  }
  return k;
}

namespace {

// A decoded zero-terminated copy; 0 for an empty text.
char* decoded_copy(const char* s, size_t n) {
  if (n == 0) return 0;
  char* p = static_cast<char*>(xl_alloc(n + 1));
  if (p) p[xl_unclean_into(s, n, p)] = 0;
  return p;
}

}  // namespace

void xml_free_attribs(XmlAttrib* a) {
  while (a) {
    XmlAttrib* next = a->next;
    xl_free(a->name);
    xl_free(a->value);
    xl_free(a);
    a = next;
  }
}

namespace {

XlStr trim_z(const char* s) { return xl_trim(xl_zstr(s)); }

struct Parser {
  const char* t;
  size_t n;
  size_t first;  // the document's first "<"; line and column count from the byte after it
  XmlNode* root;
  XmlNode* last;     // end of the creation chain
  XmlNode* current;  // the node made last, or the element closed last
  int32_t depth;
  XmlAttrib* pending;
  XmlAttrib* pending_tail;
  int self_close;
  bool failed;

  // "(line:column) " + message start; the caller appends the rest.
  XlText& fail(size_t p, const char* message) {
    failed = true;
    long long line = 1;
    size_t line_start = first;  // column = p - line_start, the byte after "<" being column 1
    for (size_t i = first + 1; i <= p; i++) {
      if (t[i] == '\r') {
        line++;
        line_start = i - 1;
      }
    }
    XlText& e = xl_xml_last_error;
    xl_text_set(e, "(", 1);
    xl_text_append_int(e, line);
    xl_text_append_char(e, ':');
    xl_text_append_int(e, static_cast<long long>(p - line_start));
    xl_text_append(e, ") ", 2);
    xl_text_append_str(e, message);
    return e;
  }

  XmlNode* make_node(int32_t type) {
    XmlNode* node = static_cast<XmlNode*>(xl_alloc(sizeof(XmlNode)));
    if (!node) return 0;
    node->type = type;
    if (!root) {
      root = node;
      node->depth = 0;
    } else {
      last->next_created = node;
      node->depth = depth;
      XmlNode* p = current;
      if (node->depth == p->depth) {
        p->next = node;
        node->parent = p->parent;
        node->prev = p;
      } else {
        if (!p->child) p->child = node;
        node->parent = p;
      }
    }
    last = node;
    current = node;
    return node;
  }

  void take_pending(XmlNode* node) {
    node->attrib = pending;
    pending = pending_tail = 0;
  }

  // The close-tag step for the tag name t[tn, te) at position p; returns the next state.
  State close_tag(size_t p, size_t tn, size_t te, size_t text, size_t text_end) {
    size_t len = te - tn;
    const char* name = t + tn;
    if (len && name[0] == '/') {
      XlStr found = xl_trim(xl_str(name + 1, len - 1));
      if (!current || !current->parent) {
        xl_text_append(fail(p, "Too many end tags found. Last was "), name, len);
        return CONTENT;
      }
      current = current->parent;
      depth--;
      XlStr expected = trim_z(current->tag);
      if (expected.n != found.n || memcmp(expected.p, found.p, found.n) != 0) {
        XlText& e = fail(p, "Nesting error. Expecting end tag=");
        xl_text_append(e, expected.p, expected.n);
        xl_text_append(e, ", but found ", 12);
        xl_text_append(e, found.p, found.n);
      }
      // An end tag has no attributes to keep; dropping them keeps them off the next element.
      xml_free_attribs(pending);
      pending = pending_tail = 0;
      self_close = 0;
      return CONTENT;
    }
    State next = CONTENT;
    XmlNode* node;
    if (len == 0) {
      node = make_node(XML_TEXT);
      if (!node) return fail_memory(p);
      node->tag = decoded_copy(t + text, text_end - text);
      node->closed = 1;
      next = TAG_NAME;
    } else if (len >= 3 && memcmp(name, "!--", 3) == 0) {
      node = make_node(XML_COMMENT);
      if (!node) return fail_memory(p);
      node->tag = xl_copy_text(name, len);
      size_t n = text_end - text;
      node->comment = xl_copy_text(t + text, n > 2 ? n - 2 : 0);
      node->closed = 1;
    } else if (name[0] == '?') {
      node = make_node(XML_PI);
      if (!node) return fail_memory(p);
      node->tag = xl_copy_text(name, len);
      node->closed = 1;
      take_pending(node);
    } else {
      node = make_node(XML_ELEMENT);
      if (!node) return fail_memory(p);
      node->tag = xl_copy_text(name, len);
      node->closed = self_close;
      take_pending(node);
    }
    if (node->closed == 0) depth++;
    self_close = 0;
    return next;
  }

  State fail_memory(size_t p) {
    fail(p, "Out of memory");
    return CONTENT;
  }

  bool attribute_step(size_t an, size_t ae, char quote, size_t vs, size_t ve) {
    XmlAttrib* a = static_cast<XmlAttrib*>(xl_alloc(sizeof(XmlAttrib)));
    if (!a) return false;
    if (pending_tail) pending_tail->next = a;
    else pending = a;
    pending_tail = a;
    a->quote = quote;
    a->name = decoded_copy(t + an, ae - an);
    a->value = decoded_copy(t + vs, ve - vs);
    return true;
  }

  XmlNode* run() {
    const unsigned char* u = reinterpret_cast<const unsigned char*>(t);
    State state = TAG_NAME;
    size_t tn = first + 1, te = tn;  // tag name
    size_t an = 0, ae = 0;           // attribute name
    size_t vs = 0;                   // value start
    size_t text = 0;                 // text (content) or comment start
    char quote = '"';
    bool equals = false;
    size_t p = first + 1;
    while (p < n && !failed) {
      unsigned char c = u[p];
      switch (state) {
        case TAG_NAME: {
          while (!(stops.t[c] & STOP_TAG)) {
            if (++p == n) return root;
            c = u[p];
          }
          size_t len = p - tn;
          if (is_space(c)) {
            if (len == 0) {
              fail(p, "Empty tag name specified");
              break;
            }
            te = p;
            state = INSIDE_TAG;
          } else if (c == '-') {
            if (len == 2 && t[tn] == '!' && t[tn + 1] == '-') {
              te = p + 1;
              text = p + 1;
              state = COMMENT;
            }
          } else if (c == '>') {
            te = p;
            state = close_tag(p, tn, te, p, p);
            tn = te = text = p + 1;
          } else {
            fail(p, "Invalid character found in tag name");
          }
          p++;
          break;
        }
        case INSIDE_TAG:
          if (is_space(c)) {
          } else if (c == '"' || c == '\'' || c == '<' || c == '=') {
            xl_text_append_char(fail(p, "Invalid character found in attribute name: "), c);
          } else if (c == '>') {
            state = close_tag(p, tn, te, p, p);
            tn = te = text = p + 1;
          } else if (c == '/') {
            self_close = 1;
          } else {
            self_close = 0;
            an = p;
            state = ATTRIB_NAME;
          }
          p++;
          break;
        case ATTRIB_NAME:
          while (!(stops.t[c] & STOP_ATTRIB)) {
            if (++p == n) return root;
            c = u[p];
          }
          if (is_space(c) || c == '=') {
            ae = p;
            equals = c == '=';
            state = BEFORE_VALUE;
          } else if (c == '>') {
            state = close_tag(p, tn, te, p, p);
            tn = te = text = p + 1;
          } else {
            xl_text_append_char(fail(p, "Invalid character found in attribute name (2): "), c);
          }
          p++;
          break;
        case BEFORE_VALUE:
          if (c == '=') {
            if (equals) fail(p, "Double equals sign found in attribute");
            equals = true;
          } else if (c == '"' || c == '\'') {
            if (!equals) {
              fail(p, "No equals sign found in attribute");
            } else {
              quote = static_cast<char>(c);
              vs = p + 1;
              state = ATTRIB_VALUE;
            }
          } else if (c == '>' || c == '/') {
            XlText& e = fail(p, "No value specified for attribute '");
            xl_text_append(e, t + an, ae - an);
            xl_text_append_char(e, '\'');
          } else if (!is_space(c)) {
            XlText& e = fail(p, "Attribute invalid character before attribute value. Attrib=");
            xl_text_append(e, t + an, ae - an);
            xl_text_append(e, " currentChar=", 13);
            xl_text_append_int(e, c);
          }
          p++;
          break;
        case ATTRIB_VALUE: {
          const char* q = static_cast<const char*>(memchr(t + p, quote, n - p));
          if (!q) return root;
          p = q - t;
          if (!attribute_step(an, ae, quote, vs, p)) {
            fail_memory(p);
            break;
          }
          state = INSIDE_TAG;
          p++;
          break;
        }
        case CONTENT: {
          const char* q = static_cast<const char*>(memchr(t + p, '<', n - p));
          if (!q) return root;  // text after the last tag makes no node
          p = q - t;
          state = close_tag(p, p, p, text, p);
          tn = te = text = p + 1;
          p++;
          break;
        }
        case COMMENT: {
          // Ends at a ">" whose two previous bytes are "-"; those may be the dashes of "<!--".
          for (;;) {
            const char* q = static_cast<const char*>(memchr(t + p, '>', n - p));
            if (!q) return root;
            p = q - t;
            if (t[p - 1] == '-' && t[p - 2] == '-') break;
            p++;
          }
          state = close_tag(p, tn, te, text, p);
          tn = te = text = p + 1;
          p++;
          break;
        }
      }
    }
    return failed ? 0 : root;
  }
};

}  // namespace

XlStr xl_zstr(const char* s) { return s ? xl_str(s, strlen(s)) : xl_str("", 0); }

XlStr xl_trim(XlStr s) {
  while (s.n && s.p[0] == ' ') {
    s.p++;
    s.n--;
  }
  while (s.n && s.p[s.n - 1] == ' ') s.n--;
  return s;
}

bool xl_equal(XlStr a, const char* z) {
  if (!z) return a.n == 0;
  return strlen(z) == a.n && memcmp(z, a.p, a.n) == 0;
}

void xml_set_error(const char* message) { xl_text_set(xl_xml_last_error, message, strlen(message)); }

XmlNode* xml_parse(const char* text, size_t n) {
  if (n == 0) {
    xml_set_error("Empty xml send to xml parser");
    return 0;
  }
  const char* lt = static_cast<const char*>(memchr(text, '<', n));
  if (!lt) {
    xml_set_error("No starting tag found");
    return 0;
  }
  Parser ps;
  memset(&ps, 0, sizeof ps);
  ps.t = text;
  ps.n = n;
  ps.first = lt - text;
  XmlNode* root = ps.run();
  xml_free_attribs(ps.pending);  // an unfinished tag at the end, or the tag of an error
  if (ps.failed) {
    xml_free(ps.root);
    return 0;
  }
  return root;
}

XmlNode* xml_parse_file(const char* name) {
  XlText& e = xl_xml_last_error;
  if (!xl_file_exists(name)) {
    xml_set_error("Cannot locate xml file ");
    xl_text_append_str(e, name);
    return 0;
  }
  char* data;
  size_t size;
  uint32_t code = 0;
  if (!xl_read_file(name, &data, &size, &code)) {
    xml_set_error("Error opening xml file ");
    xl_text_append_str(e, name);
    xl_text_append(e, " error=", 7);
    xl_text_append_int(e, xl_error_number(code));
    return 0;
  }
  if (size == 0) {
    xml_set_error("File ");
    xl_text_append_str(e, name);
    xl_text_append(e, " is empty.", 10);
    xl_free(data);
    return 0;
  }
  XmlNode* root = xml_parse(data, size);
  xl_free(data);
  return root;
}

void xml_free(XmlNode* node) {
  while (node) {
    XmlNode* next = node->next_created;
    xl_free(node->tag);
    xl_free(node->comment);
    xml_free_attribs(node->attrib);
    xl_free(node);
    node = next;
  }
}
