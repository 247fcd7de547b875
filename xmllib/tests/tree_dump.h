// A compact text form of a parsed tree for tables of expected shapes, plus the structural checks
// every tree must pass: parent, previous-sibling and depth links agree with the child/sibling
// shape, and the creation chain lists the nodes in document order.
#pragma once
#include <string>
#include <vector>

#include "xml.h"

// element: tag, "#" when closed, {attributes as name + quote + value}, [children]
// text: "text"   comment: !(text)   processing instruction: ?name{attributes}
inline std::string dump(XmlNode* root, std::string* problems = nullptr) {
  std::string out;
  std::vector<XmlNode*> order;
  struct Frame { XmlNode* n; };
  std::vector<XmlNode*> stack;
  XmlNode* n = root;
  std::string errs;
  int level = 0;
  while (n) {
    order.push_back(n);
    if (n->depth != level) errs += "depth of " + std::string(n->tag ? n->tag : "") + "; ";
    auto attrs = [&](XmlNode* x) {
      if (!x->attrib) return;
      out += "{";
      for (XmlAttrib* a = x->attrib; a; a = a->next) {
        if (a != x->attrib) out += " ";
        out += std::string(a->name ? a->name : "") + a->quote + (a->value ? a->value : "") + a->quote;
      }
      out += "}";
    };
    const char* tag = n->tag ? n->tag : "";
    switch (n->type) {
      case XML_ELEMENT: out += tag; if (n->closed) out += "#"; attrs(n); break;
      case XML_TEXT: out += "\"" + std::string(tag) + "\""; break;
      case XML_COMMENT: out += "!(" + std::string(n->comment ? n->comment : "") + ")"; break;
      case XML_PI: out += tag; attrs(n); break;
    }
    if (n->child) {
      if (n->child->parent != n) errs += "parent link; ";
      out += "[";
      stack.push_back(n);
      n = n->child;
      level++;
      continue;
    }
    while (n) {
      if (n->next) {
        if (n->next->prev != n || n->next->parent != n->parent) errs += "sibling links; ";
        out += ",";
        n = n->next;
        break;
      }
      if (stack.empty()) { n = nullptr; break; }
      n = stack.back();
      stack.pop_back();
      level--;
      out += "]";
    }
  }
  XmlNode* c = root;
  for (XmlNode* o : order) {
    if (c != o) { errs += "creation chain; "; break; }
    c = c->next_created;
  }
  if (root && c) errs += "creation chain longer than the tree; ";
  if (problems) *problems = errs;
  return out;
}
