// The list exports of xmlparser.dll: argument conversion around the portable list core.
#include <windows.h>

#include "dll_strings.h"
#include "list.h"

namespace {

// The length goes with the pointer, so the core decides how much comes back: list_data stops at
// the first zero byte, list_bytes does not.
BSTR out(ListText t) { return xl_bstr(t.p, t.n); }
// The z readers return a zero-terminated copy kept in the shared ll_result text, which
// llzLastError also writes.
const char* zout(ListText t) { return xl_zresult(ll_result, t.p, t.n); }

}  // namespace

// ---- building and changing ----

XL_EXPORT ListItem* __stdcall llAdd(ListItem* list, BSTR name, BSTR value) {
  // The plain, z and b forms differ only in conversion and in the last flag. BSTRs go through
  // xl_arg and zero-terminated strings through xl_zarg, and the b form passes true so the value
  // keeps its zero bytes.
  XlArg n = xl_arg(name), v = xl_arg(value);
  // With a null list the returned item is the head of a new list.
  return list_add(list, n.p, n.n, v.p, v.n, false);
}
XL_EXPORT ListItem* __stdcall llzAdd(ListItem* list, const char* name, const char* value) {
  XlArg n = xl_zarg(name), v = xl_zarg(value);
  return list_add(list, n.p, n.n, v.p, v.n, false);
}
XL_EXPORT ListItem* __stdcall llbAdd(ListItem* list, BSTR name, BSTR value) {
  XlArg n = xl_arg(name), v = xl_arg(value);
  return list_add(list, n.p, n.n, v.p, v.n, true);
}

XL_EXPORT void __stdcall llUpdate(ListItem* item, BSTR value) {
  XlArg v = xl_arg(value);
  list_update(item, v.p, v.n, false);
}
XL_EXPORT void __stdcall llzUpdate(ListItem* item, const char* value) {
  XlArg v = xl_zarg(value);
  list_update(item, v.p, v.n, false);
}
XL_EXPORT void __stdcall llbUpdate(ListItem* item, BSTR value) {
  XlArg v = xl_arg(value);
  list_update(item, v.p, v.n, true);
}

// A matching name (trimmed, lower case) gets the new value. Otherwise an item is appended and
// returned, or a one-item list is made when list is null.
XL_EXPORT ListItem* __stdcall llUpdateByName(ListItem* list, BSTR name, BSTR value) {
  XlArg n = xl_arg(name), v = xl_arg(value);
  return list_update_by_name(list, n.p, n.n, v.p, v.n, false);
}
XL_EXPORT ListItem* __stdcall llzUpdateByName(ListItem* list, const char* name, const char* value) {
  XlArg n = xl_zarg(name), v = xl_zarg(value);
  return list_update_by_name(list, n.p, n.n, v.p, v.n, false);
}
XL_EXPORT ListItem* __stdcall llbUpdateByName(ListItem* list, BSTR name, BSTR value) {
  XlArg n = xl_arg(name), v = xl_arg(value);
  return list_update_by_name(list, n.p, n.n, v.p, v.n, true);
}

// Gives 0 for a null item, else 1. Deleting the head relinks nothing: the list continues at its
// old second item.
XL_EXPORT int __stdcall llDelete(ListItem* list, ListItem* item) { return list_delete(list, item); }
// Gives 1 even when no name matches.
XL_EXPORT int __stdcall llDeleteByName(ListItem* list, BSTR name) {
  XlArg n = xl_arg(name);
  return list_delete_by_name(list, n.p, n.n);
}
XL_EXPORT int __stdcall llzDeleteByName(ListItem* list, const char* name) {
  XlArg n = xl_zarg(name);
  return list_delete_by_name(list, n.p, n.n);
}
XL_EXPORT void __stdcall llFree(ListItem* list) { list_free(list); }
// previous must be item's predecessor; afterwards item is the head, and callers continue from
// item.
XL_EXPORT void __stdcall llMoveFirst(ListItem* list, ListItem* item, ListItem* previous) {
  list_move_first(list, item, previous);
}

// ---- searching and walking ----

XL_EXPORT ListItem* __stdcall llFindByName(ListItem* list, BSTR name) {
  // The search name is normalised like stored names; an empty name matches nothing.
  XlArg n = xl_arg(name);
  return list_find_by_name(list, n.p, n.n);
}
XL_EXPORT ListItem* __stdcall llzFindByName(ListItem* list, const char* name) {
  XlArg n = xl_zarg(name);
  return list_find_by_name(list, n.p, n.n);
}
// The comparison is exact and case-sensitive; a byte value counts only up to its first zero byte.
XL_EXPORT ListItem* __stdcall llFindByData(ListItem* list, BSTR value) {
  XlArg v = xl_arg(value);
  return list_find_by_data(list, v.p, v.n);
}
XL_EXPORT ListItem* __stdcall llzFindByData(ListItem* list, const char* value) {
  XlArg v = xl_zarg(value);
  return list_find_by_data(list, v.p, v.n);
}
XL_EXPORT int __stdcall llCapacity(ListItem* item) { return list_capacity(item); }
XL_EXPORT int __stdcall llCount(ListItem* list) { return list_count(list); }
// Numbering is 1-based: 0, negative numbers and numbers past the end give null.
XL_EXPORT ListItem* __stdcall llGetByNumber(ListItem* list, int number) {
  return list_get_by_number(list, number);
}
XL_EXPORT ListItem* __stdcall llFindLast(ListItem* list) { return list_find_last(list); }
XL_EXPORT ListItem* __stdcall llNext(ListItem* item) { return item ? item->next : 0; }
// Walks forward from list, so it gives null for the head, for an item not reachable from list and
// for null.
XL_EXPORT ListItem* __stdcall llFindPrev(ListItem* list, ListItem* item) {
  return list_find_prev(list, item);
}
// *previous gets the found item's predecessor, or null when nothing is found.
XL_EXPORT ListItem* __stdcall llFindSmallest(ListItem* list, int numeric, ListItem** previous) {
  return list_find_smallest(list, numeric, previous);
}
// Returns the new head. Only numeric == 1 compares numeric values; any other value compares
// unsigned bytes. Equal values keep their order, and items without a value stay behind in the
// chain from the old head.
XL_EXPORT ListItem* __stdcall llSort(ListItem* list, int numeric) { return list_sort(list, numeric); }

// ---- reading values ----

XL_EXPORT BSTR __stdcall llData(ListItem* item) { return out(list_data(item)); }
XL_EXPORT const char* __stdcall llzData(ListItem* item) { return zout(list_data(item)); }
XL_EXPORT BSTR __stdcall llbData(ListItem* item) { return out(list_bytes(item)); }
XL_EXPORT BSTR __stdcall llName(ListItem* item) { return out(list_name(item)); }
XL_EXPORT const char* __stdcall llzName(ListItem* item) { return zout(list_name(item)); }

XL_EXPORT BSTR __stdcall llDataByName(ListItem* list, BSTR name) {
  XlArg n = xl_arg(name);
  // A missing name reads as list_data(null), which is an empty text.
  return out(list_data(list_find_by_name(list, n.p, n.n)));
}
XL_EXPORT const char* __stdcall llzDataByName(ListItem* list, const char* name) {
  XlArg n = xl_zarg(name);
  return zout(list_data(list_find_by_name(list, n.p, n.n)));
}
XL_EXPORT BSTR __stdcall llbDataByName(ListItem* list, BSTR name) {
  XlArg n = xl_arg(name);
  return out(list_bytes(list_find_by_name(list, n.p, n.n)));
}

XL_EXPORT BSTR __stdcall llLastError() { return xl_bstr(ll_last_error); }
XL_EXPORT const char* __stdcall llzLastError() {
  return xl_zresult(ll_result, xl_text_str(ll_last_error), ll_last_error.size);
}

// ---- files and texts ----

// File names are zero-terminated for the platform; a name with a zero byte ends there.
XL_EXPORT int __stdcall llListToFile(ListItem* list, BSTR file_name) {
  // The copy is released with free. If xl_zcopy gives null, 0 is returned without calling the
  // core.
  char* name = xl_zcopy(xl_arg(file_name));
  int r = name ? list_to_file(list, name) : 0;
  free(name);
  return r;
}
XL_EXPORT int __stdcall llzListToFile(ListItem* list, const char* file_name) {
  return list_to_file(list, file_name ? file_name : "");
}
XL_EXPORT ListItem* __stdcall llListFromFile(BSTR file_name) {
  char* name = xl_zcopy(xl_arg(file_name));
  ListItem* r = name ? list_from_file(name) : 0;
  free(name);
  return r;
}
XL_EXPORT ListItem* __stdcall llzListFromFile(const char* file_name) {
  return list_from_file(file_name ? file_name : "");
}

// Only the first delimiter byte splits. Empty pieces are skipped and the rest become untrimmed
// items named "1", "2" and so on; an empty delimiter makes one item of the whole text.
XL_EXPORT ListItem* __stdcall llDelimToList(BSTR text, BSTR delimiter) {
  XlArg t = xl_arg(text), d = xl_arg(delimiter);
  return list_from_delimited(t.p, t.n, d.p, d.n);
}
XL_EXPORT ListItem* __stdcall llzDelimToList(const char* text, const char* delimiter) {
  XlArg t = xl_zarg(text), d = xl_zarg(delimiter);
  return list_from_delimited(t.p, t.n, d.p, d.n);
}
