// Named linked lists: a singly linked chain of items with a case-insensitive name and a value
// held as text (followed by a zero byte) or as raw bytes. A list is the handle of its first item;
// 0 is the empty list. Portable: texts are (pointer, byte count) pairs; the DLL layer converts.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "runtime.h"

// Callers outside the library see these records through raw handles: the field order and widths
// are part of the library's interface.
struct ListItem {
  char* data;      // value bytes; in text form one zero byte follows them
  char* name;      // normalised name, zero-terminated; 0 when empty
  int32_t length;  // value bytes without the zero byte
  ListItem* next;
};
#if UINTPTR_MAX == 0xffffffffu
static_assert(sizeof(ListItem) == 16, "ListItem layout");
#endif

// A view of bytes owned by someone else.
struct ListText {
  const char* p;
  size_t n;
};

extern XlText ll_last_error;  // never cleared
extern XlText ll_result;      // z results of the list family

// Building and changing.
ListItem* list_add(ListItem* list, const char* name, size_t name_len, const char* value,
                   size_t value_len, bool bytes);
void list_update(ListItem* item, const char* value, size_t value_len, bool bytes);
ListItem* list_update_by_name(ListItem* list, const char* name, size_t name_len,
                              const char* value, size_t value_len, bool bytes);
int list_delete(ListItem* list, ListItem* item);
int list_delete_by_name(ListItem* list, const char* name, size_t name_len);
void list_free(ListItem* list);
void list_move_first(ListItem* list, ListItem* item, ListItem* previous);

// Reading.
ListText list_data(const ListItem* item);   // as text: up to the first zero byte
ListText list_bytes(const ListItem* item);  // all length bytes
ListText list_name(const ListItem* item);
int32_t list_capacity(const ListItem* item);
int32_t list_count(const ListItem* list);
ListItem* list_get_by_number(ListItem* list, int32_t number);
ListItem* list_find_last(ListItem* list);
ListItem* list_find_prev(ListItem* list, const ListItem* item);
ListItem* list_find_by_name(ListItem* list, const char* name, size_t name_len);
ListItem* list_find_by_data(ListItem* list, const char* value, size_t value_len);

// Ordering. numeric == 1 orders by the texts' numeric values, anything else byte-wise.
ListItem* list_find_smallest(ListItem* list, int32_t numeric, ListItem** previous);
ListItem* list_sort(ListItem* list, int32_t numeric);
// The same order by repeated extraction of the smallest item: quadratic, and needs no memory.
ListItem* list_sort_by_extraction(ListItem* list, int32_t numeric);
double list_numeric_value(const char* p, size_t n);

// Splits at the first byte of the delimiter; items "1", "2", ... for the non-empty tokens.
ListItem* list_from_delimited(const char* text, size_t text_len, const char* delim,
                              size_t delim_len);

// The list file. Failures leave their message in ll_last_error.
int list_to_file(const ListItem* list, const char* file_name);
ListItem* list_from_file(const char* file_name);
// Reads a list file's bytes; `file_name` only goes into the messages.
ListItem* list_from_bytes(const unsigned char* data, size_t size, const char* file_name);

// Name normalisation: spaces trimmed at both ends, A-Z and the code-page-437 capitals lowered.
// Writes at most n bytes to out and returns the normalised length.
size_t list_normalise_name(const char* name, size_t n, char* out);

// Appends at the tail it is given, so that building a long list stays linear.
struct ListBuilder {
  ListItem* first = nullptr;
  ListItem* last = nullptr;
  ListItem* add(const char* name, size_t name_len, const char* value, size_t value_len,
                bool bytes);
};

// Builds a list by "update by name" (an item of that name takes the new value, otherwise a new
// item is appended) with a hash index of the names, so that n updates cost O(n), not O(n^2).
class ListByName {
 public:
  ~ListByName();
  ListItem* put(const char* name, size_t name_len, const char* value, size_t value_len);
  ListItem* first() const { return built_.first; }

 private:
  bool grow();
  ListBuilder built_;
  ListItem** slots_ = nullptr;
  size_t capacity_ = 0;  // a power of two, or 0
  size_t used_ = 0;
  bool linear_ = false;  // the index could not be made: search the chain instead
};

// The XML form: <list name="..."> with one <listitem name="...">value</listitem> per item.
struct XmlNode;
void list_to_xml(const ListItem* list, const char* title, size_t title_len, XlText& out);
ListItem* list_from_xml(XmlNode* node);  // 0 with a message in the XML last-error text
ListItem* list_from_attributes(XmlNode* node);
