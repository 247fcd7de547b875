// The list exports that work with the XML tree and its entities.
#include <windows.h>

#include "dll_strings.h"
#include "list.h"
#include "xml.h"

namespace {

// Copies the text into a BSTR, then frees the text's bytes, so each XML export leaves no working
// buffer behind.
BSTR take(XlText& t) {
  BSTR s = xl_bstr(t);
  xl_text_release(t);
  return s;
}

}  // namespace

// Escapes text with the same xml_clean that list_to_xml applies to item names and values.
XL_EXPORT BSTR __stdcall ll_xmlClean(BSTR text) {
  XlArg a = xl_arg(text);
  XlText t = {0, 0, 0};
  xml_clean(xl_str(a.p, a.n), t);
  return take(t);
}
XL_EXPORT BSTR __stdcall ll_xmlUnClean(BSTR text) {
  XlArg a = xl_arg(text);
  XlText t = {0, 0, 0};
  xml_unclean(xl_str(a.p, a.n), t);
  return take(t);
}

// ---- the XML form ----

XL_EXPORT BSTR __stdcall xmlFromList(ListItem* list, BSTR list_name) {
  XlArg n = xl_arg(list_name);
  XlText t = {0, 0, 0};
  list_to_xml(list, n.p, n.n, t);
  return take(t);
}
XL_EXPORT const char* __stdcall xmlzFromList(ListItem* list, const char* list_name) {
  XlArg n = xl_zarg(list_name);
  XlText t = {0, 0, 0};
  list_to_xml(list, n.p, n.n, t);
  // The result is copied into the shared xl_xml_result before t is released, so the returned
  // pointer outlives t.
  const char* r = xl_zresult(xl_xml_result, xl_text_str(t), t.size);
  xl_text_release(t);
  return r;
}
XL_EXPORT ListItem* __stdcall xmlToList(XmlNode* node) { return list_from_xml(node); }
XL_EXPORT ListItem* __stdcall XMLATTRIBTOLIST(XmlNode* node) { return list_from_attributes(node); }
