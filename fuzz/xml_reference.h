// A byte-at-a-time transcription of the parser's state machine: plain, slow and obviously
// literal. The fuzzer compares the fast parser's trees and messages with it.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "xml.h"

namespace ref {

// One attribute as the parser stores it; quote is the byte that opened its value, a double or a
// single quote.
struct Attr {
  char quote;
  std::string name, value;  // as stored: decoded, cut at a zero byte
};

// Links are indices into Result::nodes, with -1 for none; parse makes type 0 for an element, 1 for
// text, 2 for a comment and 3 for a tag starting with '?'.
struct Node {
  int type = 0, depth = 0, closed = 0;
  std::string tag, comment;
  std::vector<Attr> attrs;
  int parent = -1, child = -1, next = -1, prev = -1;
};

struct Result {
  bool failed = false;       // a message was set
  std::string message;
  std::vector<Node> nodes;   // creation order; empty when no node was made
};

// Keeps what precedes the first zero byte, where a stored C string would end.
inline std::string cut(const std::string& s) { return s.substr(0, s.find('\0')); }

// Replaces left to right without rescanning what it inserted: replacing "X" by "XX" in "aXXb"
// gives "aXXXXb".
inline std::string replace_all(const std::string& s, const std::string& from, const std::string& to) {
  std::string out;
  size_t i = 0;
  for (;;) {
    size_t j = s.find(from, i);
    if (j == std::string::npos) break;
    out += s.substr(i, j - i) + to;
    i = j + from.size();
  }
  return out + s.substr(i);
}

// &amp; goes last so that "&amp;lt;" becomes "&lt;" and is not decoded a second time into "<".
inline std::string unclean(std::string s) {
  s = replace_all(s, "&apos;", "'");
  s = replace_all(s, "&quot;", "\"");
  s = replace_all(s, "&gt;", ">");
  s = replace_all(s, "&lt;", "<");
  return replace_all(s, "&amp;", "&");
}

inline std::string trim(std::string s) {
  while (!s.empty() && s[0] == ' ') s.erase(0, 1);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Bytes before the first '<' are skipped; nodes are made only in close(), and the first error ends
// the parse.
inline Result parse(const std::string& t) {
  Result r;
  if (t.empty()) {
    r.failed = true;
    r.message = "Empty xml send to xml parser";
    return r;
  }
  size_t first = t.find('<');
  if (first == std::string::npos) {
    r.failed = true;
    r.message = "No starting tag found";
    return r;
  }
  // ANAME reads an attribute name, BEFORE waits for '=' and the opening quote, VALUE reads up to
  // the matching quote, and COMMENT gathers text up to "-->".
  enum { TAG, INSIDE, ANAME, BEFORE, VALUE, CONTENT, COMMENT } state = TAG;
  std::string tag, aname, value, text;
  int self_close = 0, depth = 0, cur = -1;
  bool equals = false;
  char quote = 0;
  std::vector<Attr> pending;
  // Only a CR starts a line, and the CR itself is column 1: in "<a>\r\nb" the LF is at 2:2 and 'b'
  // at 2:3.
  long line = 1, col = 0;
  // The two bytes before the current one, needed to see the "--" in front of a comment's closing
  // '>'.
  unsigned char prev1 = 0, prev2 = 0;
  auto ws = [](unsigned char c) { return c < 33; };
  // The first node gets depth 0; a later node becomes cur's next sibling at cur's depth, or else
  // its child, recorded only if cur had none yet.
  auto make = [&](int type) -> Node& {
    Node n;
    n.type = type;
    int id = static_cast<int>(r.nodes.size());
    if (id == 0) {
      n.depth = 0;
    } else {
      n.depth = depth;
      Node& p = r.nodes[cur];
      if (n.depth == p.depth) {
        p.next = id;
        n.parent = p.parent;
        n.prev = cur;
      } else {
        if (p.child < 0) p.child = id;
        n.parent = cur;
      }
    }
    r.nodes.push_back(n);
    cur = id;
    return r.nodes.back();
  };
  // An end tag moves cur and depth up one level and compares the trimmed names; anything else
  // becomes a node.
  auto close = [&]() -> std::string {
    if (!tag.empty() && tag[0] == '/') {
      std::string err;
      if (cur < 0 || r.nodes[cur].parent < 0) {
        err = "Too many end tags found. Last was " + tag;
      } else {
        cur = r.nodes[cur].parent;
        depth--;
        std::string expected = trim(r.nodes[cur].tag), found = trim(tag.substr(1));
        if (expected != found) err = "Nesting error. Expecting end tag=" + expected + ", but found " + found;
      }
      state = CONTENT;
      self_close = 0;
      tag.clear(); aname.clear(); value.clear(); text.clear();
      pending.clear();  // an end tag's attributes are dropped
      return err;
    }
    int next = CONTENT;
    // An empty tag means text ended by '<', or "<>" with empty text; either way a text node is
    // made, and TAG follows because that '<' already began a tag.
    if (tag.empty()) {
      Node& n = make(1);
      n.tag = cut(unclean(text));
      n.closed = 1;
      next = TAG;
    } else if (tag.compare(0, 3, "!--") == 0) {
      Node& n = make(2);
      n.tag = tag;
      // The gathered text ends with the first two dashes of "-->", which are removed here.
      n.comment = cut(text.size() > 2 ? text.substr(0, text.size() - 2) : "");
      n.closed = 1;
    } else if (tag[0] == '?') {
      Node& n = make(3);
      n.tag = cut(tag);
      n.closed = 1;
      n.attrs = pending;
      pending.clear();
    } else {
      Node& n = make(0);
      n.tag = cut(tag);
      n.closed = self_close;
      n.attrs = pending;
      pending.clear();
    }
    // Only an open element deepens the tree, and self_close comes only from INSIDE: "<a/>" names
    // the element "a/" and leaves it open, while "<a />" closes it.
    if (r.nodes[cur].closed == 0) depth++;
    state = static_cast<decltype(state)>(next);
    tag.clear(); aname.clear(); value.clear(); text.clear();
    self_close = 0;
    return "";
  };
  for (size_t p = first + 1; p < t.size(); p++) {
    unsigned char c = t[p];
    if (c == 13) {
      line++;
      col = 1;
    } else {
      col++;
    }
    std::string err;
    switch (state) {
      case TAG:
        if (ws(c)) {
          // Whitespace is any byte below 33, so a tab or newline also ends a tag name, and
          // whitespace right after '<' fails.
          if (tag.empty()) err = "Empty tag name specified";
          else state = INSIDE;
        } else if (c == '-' && tag == "!-") {
          tag += '-';
          state = COMMENT;
        } else if (c == '"' || c == '\'' || c == '<' || c == '=') {
          err = "Invalid character found in tag name";
        } else if (c == '>') {
          err = close();
        } else {
          tag += static_cast<char>(c);
        }
        break;
      case INSIDE:
        if (ws(c)) {
        } else if (c == '"' || c == '\'' || c == '<' || c == '=') {
          err = std::string("Invalid character found in attribute name: ") + static_cast<char>(c);
        } else if (c == '>') {
          err = close();
        } else if (c == '/') {
          self_close = 1;
        } else {
          self_close = 0;
          aname = std::string(1, static_cast<char>(c));
          state = ANAME;
        }
        break;
      case ANAME:
        if (ws(c) || c == '=') {
          equals = c == '=';
          state = BEFORE;
        } else if (c == '"' || c == '\'' || c == '<') {
          err = std::string("Invalid character found in attribute name (2): ") + static_cast<char>(c);
        } else if (c == '>') {
          err = close();
        } else {
          aname += static_cast<char>(c);
        }
        break;
      case BEFORE:
        if (c == '=') {
          if (equals) err = "Double equals sign found in attribute";
          else equals = true;
        } else if (c == '"' || c == '\'') {
          if (!equals) {
            err = "No equals sign found in attribute";
          } else {
            quote = static_cast<char>(c);
            value.clear();
            state = VALUE;
          }
        } else if (c == '>' || c == '/') {
          err = "No value specified for attribute '" + aname + "'";
        } else if (c > 32) {
          err = "Attribute invalid character before attribute value. Attrib=" + aname +
                " currentChar=" + std::to_string(c);
        }
        break;
      case VALUE:
        if (c == static_cast<unsigned char>(quote)) {
          // The value may hold any byte, '<' and '>' included, up to the matching quote; name and
          // value are both decoded, then cut.
          pending.push_back(Attr{quote, cut(unclean(aname)), cut(unclean(value))});
          aname.clear();
          value.clear();
          text.clear();
          state = INSIDE;
        } else {
          value += static_cast<char>(c);
        }
        break;
      case CONTENT:
        // Even empty text becomes a node: "<a><b>" makes an element, an empty text node as its
        // child, then "b" beside that text.
        if (c == '<') err = close();
        else text += static_cast<char>(c);
        break;
      case COMMENT:
        if (c == '>' && prev1 == '-' && prev2 == '-') err = close();
        else text += static_cast<char>(c);
        break;
    }
    if (!err.empty()) {
      r.failed = true;
      r.message = "(" + std::to_string(line) + ":" + std::to_string(col) + ") " + err;
      r.nodes.clear();
      return r;
    }
    prev2 = prev1;
    prev1 = c;
  }
  return r;
}

// The first difference between a parsed tree and the transcription's nodes; empty when equal.
inline std::string mismatch(XmlNode* root, const Result& want) {
  auto z = [](const char* s) { return std::string(s ? s : ""); };
  std::map<XmlNode*, int> index;
  int i = 0;
  // Numbers the parser's nodes in creation order so their pointer links compare with indices;
  // index.at throws for a link to a node not on that chain.
  for (XmlNode* n = root; n; n = n->next_created) index[n] = i++;
  if (i != static_cast<int>(want.nodes.size())) return "node count";
  auto id = [&](XmlNode* n) { return n ? index.at(n) : -1; };
  i = 0;
  for (XmlNode* n = root; n; n = n->next_created, i++) {
    const Node& w = want.nodes[i];
    std::string at = " of node " + std::to_string(i);
    if (n->type != w.type || n->depth != w.depth || n->closed != w.closed)
      return "type/depth/closed" + at;
    if (z(n->tag) != w.tag) return "tag" + at;
    if (z(n->comment) != w.comment) return "comment" + at;
    if (id(n->parent) != w.parent || id(n->child) != w.child || id(n->next) != w.next ||
        id(n->prev) != w.prev)
      return "links" + at;
    size_t k = 0;
    for (XmlAttrib* a = n->attrib; a; a = a->next, k++) {
      if (k >= w.attrs.size()) return "attribute count" + at;
      const char* name = a->name;  // packed fields: read copies
      const char* value = a->value;
      if (a->quote != w.attrs[k].quote || z(name) != w.attrs[k].name || z(value) != w.attrs[k].value)
        return "attribute" + at;
    }
    if (k != w.attrs.size()) return "attribute count" + at;
  }
  return "";
}

}  // namespace ref
