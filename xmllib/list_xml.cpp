// The lists' XML form, written and read with the XML tree's own functions.
#include <string.h>

#include "list.h"
#include "xml.h"

void list_to_xml(const ListItem* list, const char* title, size_t title_len, XlText& out) {
  xl_text_append_str(out, "<list name=\"");
  xml_clean(xl_str(title ? title : "", title ? title_len : 0), out);
  xl_text_append_str(out, "\">\r\n");
  for (; list; list = list->next) {
    // Names are escaped too: a name holding a quote or "<" would otherwise make text that
    // cannot be read back.
    ListText name = list_name(list);
    xl_text_append_str(out, "<listitem name=\"");
    xml_clean(xl_str(name.p, name.n), out);
    xl_text_append_str(out, "\">");
    ListText value = list_data(list);
    xml_clean(xl_str(value.p, value.n), out);
    xl_text_append_str(out, "</listitem>\r\n");
  }
  xl_text_append_str(out, "</list>");
}

ListItem* list_from_xml(XmlNode* node) {
  if (!node) return nullptr;
  XmlNode* list = xml_find_node(node, -1, xl_str("list", 4), xl_str("", 0), xl_str("", 0));
  if (!list) {
    xml_set_error("List node not found in xml");
    return nullptr;
  }
  ListByName built;
  for (XmlNode* child = list->child; child; child = child->next) {
    if (child->type != XML_ELEMENT || !child->tag || strcmp(child->tag, "listitem") != 0) continue;
    XlStr name = xl_zstr(xml_attrib_value(child, xl_str("name", 4)));
    XlStr value = xl_zstr(xml_child_data(child));
    built.put(name.p, name.n, value.p, value.n);
  }
  return built.first();
}

ListItem* list_from_attributes(XmlNode* node) {
  if (!node) return nullptr;
  ListByName built;
  for (XmlAttrib* a = node->attrib; a; a = a->next) {
    XlStr name = xl_zstr(a->name);
    XlStr value = xl_zstr(a->value);
    built.put(name.p, name.n, value.p, value.n);
  }
  return built.first();
}
