// The exports of xmlparser.dll: argument conversion around the portable core.
#include <windows.h>

#include "dll_strings.h"
#include "xml.h"

// ---- memory ----

XL_EXPORT void* __stdcall GetMem(int size) { return size < 0 ? 0 : xl_alloc(size); }

// Stores null when size is null or negative; when block is null, nothing is allocated.
XL_EXPORT void __stdcall AllocMem(void** block, int* size) {
  if (block) *block = size && *size >= 0 ? xl_alloc(*size) : 0;
}

XL_EXPORT void __stdcall FreeMem(void* block) { xl_free(block); }

XL_EXPORT char* __stdcall GetAsciiz(BSTR text) {
  XlArg a = xl_arg(text);
  return xl_copy_text(a.p, a.n);
}

// Returns 0 when GetVersionExA fails, and 1 only for the NT platform id.
XL_EXPORT int __stdcall isNt() {
  OSVERSIONINFOA v;
  ZeroMemory(&v, sizeof v);
  v.dwOSVersionInfoSize = sizeof v;
  if (!GetVersionExA(&v)) return 0;
  return v.dwPlatformId == VER_PLATFORM_WIN32_NT ? 1 : 0;
}

// ---- parse and release ----

namespace {

// Turn a BSTR, a counted argument or a null-terminated string into the XlStr view the core
// functions take.
XlStr s(XlArg a) { return xl_str(a.p, a.n); }
XlStr s(BSTR b) { return s(xl_arg(b)); }
XlStr z(const char* p) { return s(xl_zarg(p)); }

// Results are built here, apart from the shared buffer, because arguments may point into it.
XlText scratch = {0, 0, 0};
// Empties the scratch text before each build, so every result starts from nothing.
XlText& fresh() {
  xl_text_set(scratch, "", 0);
  return scratch;
}
BSTR built() { return xl_bstr(scratch); }
// Because the text is first built in scratch, an argument pointing into xl_xml_result stays
// readable until the finished text is stored there.
const char* zbuilt() { return xl_zresult(xl_xml_result, xl_text_str(scratch), scratch.size); }
const char* zstored(const char* text) { return xl_zresult_z(xl_xml_result, text); }
const char* zstored(XlStr text) { return xl_zresult(xl_xml_result, text.p, text.n); }

// A name that cannot be copied to a null-terminated string yields null without parsing; the copy
// is freed once the parse returns.
XmlNode* parse_file(XlArg name) {
  char* zname = xl_zcopy(name);
  if (!zname) return 0;
  XmlNode* root = xml_parse_file(zname);
  free(zname);
  return root;
}

}  // namespace

// Takes the BSTR by reference, through xl_arg_ref, unlike the query functions, which take it by
// value.
XL_EXPORT XmlNode* __stdcall xmlParse(BSTR* text) {
  XlArg a = xl_arg_ref(text);
  return xml_parse(a.p, a.n);
}
XL_EXPORT XmlNode* __stdcall xmlzParse(const char* text) {
  XlArg a = xl_zarg(text);
  return xml_parse(a.p, a.n);
}
XL_EXPORT XmlNode* __stdcall xmlParseFile(BSTR* name) { return parse_file(xl_arg_ref(name)); }
XL_EXPORT XmlNode* __stdcall xmlzParseFile(const char* name) { return parse_file(xl_zarg(name)); }

XL_EXPORT BSTR __stdcall xmlLastError() { return xl_bstr(xl_xml_last_error); }
// Copies the last error into the shared result buffer, using its stored size.
XL_EXPORT const char* __stdcall xmlzLastError() {
  return xl_zresult(xl_xml_result, xl_text_str(xl_xml_last_error), xl_xml_last_error.size);
}

// Both exports free through xml_free; they differ only in name.
XL_EXPORT void __stdcall xmlFreePointers(XmlNode* node) { xml_free(node); }
XL_EXPORT void __stdcall xmlFree(XmlNode* node) { xml_free(node); }

// ---- navigation and queries ----

XL_EXPORT int __stdcall xmlNodeType(XmlNode* h) { return h ? h->type : -1; }
// A null handle yields null for each link.
XL_EXPORT XmlNode* __stdcall xmlChild(XmlNode* h) { return h ? h->child : 0; }
XL_EXPORT XmlNode* __stdcall xmlParent(XmlNode* h) { return h ? h->parent : 0; }
XL_EXPORT XmlNode* __stdcall xmlNextSibling(XmlNode* h) { return h ? h->next : 0; }

// A null node passes a null tag to the conversion.
XL_EXPORT BSTR __stdcall xmlGetTag(XmlNode* h) { return xl_bstr_z(h ? h->tag : 0); }
XL_EXPORT const char* __stdcall xmlzGetTag(XmlNode* h) { return zstored(h ? h->tag : 0); }

XL_EXPORT XmlNode* __stdcall xmlFindDataChild(XmlNode* h) { return xml_find_data_child(h); }
XL_EXPORT BSTR __stdcall xmlChildData(XmlNode* h) { return xl_bstr_z(xml_child_data(h)); }
XL_EXPORT const char* __stdcall xmlzChildData(XmlNode* h) { return zstored(xml_child_data(h)); }

XL_EXPORT BSTR __stdcall xmlGetChildTagData(XmlNode* h, BSTR tag) {
  return xl_bstr_z(xml_get_child_tag_data(h, s(tag)));
}
XL_EXPORT const char* __stdcall xmlzGetChildTagData(XmlNode* h, const char* tag) {
  return zstored(xml_get_child_tag_data(h, z(tag)));
}

XL_EXPORT BSTR __stdcall xmlExtractSimpleChildData(XmlNode* h, BSTR tag) {
  return xl_bstr_z(xml_extract_simple_child_data(h, s(tag)));
}
XL_EXPORT const char* __stdcall xmlzExtractSimpleChildData(XmlNode* h, const char* tag) {
  return zstored(xml_extract_simple_child_data(h, z(tag)));
}

XL_EXPORT XmlNode* __stdcall xmlFindNode(XmlNode* h, int level, BSTR tag, BSTR name, BSTR value) {
  return xml_find_node(h, level, s(tag), s(name), s(value));
}
XL_EXPORT XmlNode* __stdcall xmlzFindNode(XmlNode* h, int level, const char* tag,
                                          const char* name, const char* value) {
  return xml_find_node(h, level, z(tag), z(name), z(value));
}
XL_EXPORT XmlNode* __stdcall xmlFindNodeRecursive(XmlNode* h, int level, BSTR tag, BSTR name,
                                                  BSTR value) {
  return xml_find_node_recursive(h, level, s(tag), s(name), s(value));
}

XL_EXPORT XmlNode* __stdcall xmlFindChild(XmlNode* h, BSTR tag) { return xml_find_child(h, s(tag)); }
XL_EXPORT XmlNode* __stdcall xmlzFindChild(XmlNode* h, const char* tag) {
  return xml_find_child(h, z(tag));
}

XL_EXPORT XmlNode* __stdcall xmlFindSpecificChild(XmlNode* h, BSTR tag, BSTR name, BSTR value) {
  return xml_find_specific_child(h, s(tag), s(name), s(value));
}
XL_EXPORT XmlNode* __stdcall xmlzFindSpecificChild(XmlNode* h, const char* tag, const char* name,
                                                   const char* value) {
  return xml_find_specific_child(h, z(tag), z(name), z(value));
}

// ---- attributes ----

XL_EXPORT XmlAttrib* __stdcall xmlAttribExists(XmlNode* h, BSTR name) {
  return xml_attrib_exists(h, s(name));
}
XL_EXPORT XmlAttrib* __stdcall xmlzAttribExists(XmlNode* h, const char* name) {
  return xml_attrib_exists(h, z(name));
}
XL_EXPORT int __stdcall xmlAttribCount(XmlNode* h) { return xml_attrib_count(h); }

// The name comes back as a counted string and is converted using its length.
XL_EXPORT BSTR __stdcall xmlAttribName(XmlNode* h, int index) {
  XlStr name = xml_attrib_name(h, index);
  return xl_bstr(name.p, name.n);
}
XL_EXPORT const char* __stdcall xmlzAttribName(XmlNode* h, int index) {
  return zstored(xml_attrib_name(h, index));
}

XL_EXPORT BSTR __stdcall xmlAttribValue(XmlNode* h, BSTR name) {
  return xl_bstr_z(xml_attrib_value(h, s(name)));
}
XL_EXPORT const char* __stdcall xmlzAttribValue(XmlNode* h, const char* name) {
  return zstored(xml_attrib_value(h, z(name)));
}

XL_EXPORT int __stdcall xmlSetAttrib(XmlNode* h, BSTR name, BSTR value) {
  return xml_set_attrib(h, s(name), s(value));
}
XL_EXPORT int __stdcall xmlzSetAttrib(XmlNode* h, const char* name, const char* value) {
  return xml_set_attrib(h, z(name), z(value));
}

XL_EXPORT BSTR __stdcall xmlAttribToString(XmlNode* h) {
  // The attributes are written with crlf off, so line ends inside values are kept as they are.
  xml_attrib_to_string(h, fresh());
  return built();
}
XL_EXPORT const char* __stdcall xmlzAttribToString(XmlNode* h) {
  xml_attrib_to_string(h, fresh());
  return zbuilt();
}

// ---- adding nodes ----

XL_EXPORT void __stdcall xmlAddChild(XmlNode* parent, XmlNode* child) { xml_add_child(parent, child); }
XL_EXPORT XmlNode* __stdcall xmlAddSimpleChild(XmlNode* parent, BSTR tag, BSTR data) {
  return xml_add_simple_child(parent, s(tag), s(data));
}
XL_EXPORT XmlNode* __stdcall xmlzAddSimpleChild(XmlNode* parent, const char* tag, const char* data) {
  return xml_add_simple_child(parent, z(tag), z(data));
}

// ---- entities ----

XL_EXPORT BSTR __stdcall xmlClean(BSTR text) {
  xml_clean(s(text), fresh());
  return built();
}
XL_EXPORT const char* __stdcall xmlzClean(const char* text) {
  xml_clean(z(text), fresh());
  return zbuilt();
}
XL_EXPORT BSTR __stdcall xmlUnClean(BSTR text) {
  // If the argument overlaps the output, xml_unclean copies it first.
  xml_unclean(s(text), fresh());
  return built();
}
XL_EXPORT const char* __stdcall xmlzUnClean(const char* text) {
  xml_unclean(z(text), fresh());
  return zbuilt();
}

// ---- serialisation ----

XL_EXPORT BSTR __stdcall xmlNodeToString(XmlNode* h, int formatted) {
  // Any nonzero formatted value selects indented output with CR LF line ends.
  xml_node_to_string(h, formatted != 0, fresh());
  return built();
}
XL_EXPORT const char* __stdcall xmlzNodeToString(XmlNode* h, int formatted) {
  xml_node_to_string(h, formatted != 0, fresh());
  return zbuilt();
}
XL_EXPORT BSTR __stdcall xmlBranchToString(XmlNode* h, int formatted) {
  xml_branch_to_string(h, formatted != 0, fresh());
  return built();
}
XL_EXPORT const char* __stdcall xmlzBranchToString(XmlNode* h, int formatted) {
  xml_branch_to_string(h, formatted != 0, fresh());
  return zbuilt();
}
XL_EXPORT BSTR __stdcall xmlTreeToString(XmlNode* h, int formatted) {
  xml_tree_to_string(h, formatted != 0, fresh());
  return built();
}
XL_EXPORT const char* __stdcall xmlzTreeToString(XmlNode* h, int formatted) {
  xml_tree_to_string(h, formatted != 0, fresh());
  return zbuilt();
}

XL_EXPORT int __stdcall xmlTreeToFile(XmlNode* h, BSTR name, int overwrite) {
  char* zname = xl_zcopy(xl_arg(name));
  // If the name cannot be copied, this returns 0 without calling xml_tree_to_file, so no error
  // text is set.
  int ok = zname ? xml_tree_to_file(h, zname, overwrite != 0) : 0;
  free(zname);
  return ok;
}
XL_EXPORT int __stdcall xmlNodeToFile(XmlNode* h, BSTR name) {
  char* zname = xl_zcopy(xl_arg(name));
  int ok = zname ? xml_node_to_file(h, zname) : 0;
  free(zname);
  return ok;
}
XL_EXPORT int __stdcall xmlzNodeToFile(XmlNode* h, const char* name) {
  // A null name is passed on as an empty string, for the file checks to handle.
  return xml_node_to_file(h, name ? name : "");
}
