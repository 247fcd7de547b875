/*
 * Keeps named singly linked lists in which each item owns a value block and a normalised copy of
 * its name. Appends go through ListBuilder's remembered tail, while list_add first walks to the
 * tail. Name lookups normalise the query the same way stored names were normalised, so matching is
 * plain byte equality. list_sort copies items with values into an array holding precomputed keys,
 * merge-sorts it and relinks the chain, falling back to the extraction sort when that array cannot
 * be allocated. ListByName puts an open-addressing hash index over a builder's items and searches
 * the chain instead once the index cannot grow.
 */
#include "list.h"

#include <stdlib.h>
#include <string.h>

XlText ll_last_error;
XlText ll_result;

namespace {

// Read as text, a name or a value ends at its first zero byte.
size_t text_len(const char* s, size_t n) {
  // A null pointer gives 0 and text without a zero byte gives n; for example, "ab\0c" with n 4
  // gives 2.
  const void* z = s ? memchr(s, 0, n) : nullptr;
  return z ? (size_t)((const char*)z - s) : (s ? n : 0);
}

// A-Z are lowered by adding 32; any other byte not listed below passes through unchanged.
unsigned char lower_name_byte(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return (unsigned char)(c + 32);
  switch (c) {  // the capitals of code page 437 that have a lower-case letter there
    case 0x80: return 0x87;
    case 0x8E: return 0x84;
    case 0x8F: return 0x86;
    case 0x90: return 0x82;
    case 0x99: return 0x94;
    case 0x9A: return 0x81;
    case 0xA5: return 0xA4;
  }
  return c;
}

bool names_equal(const char* stored, const char* norm, size_t n) {
  // The stored name must equal the n normalised bytes and end right there, so "ab" does not match
  // a stored "abc". An item without a name never matches.
  return stored && strncmp(stored, norm, n) == 0 && stored[n] == 0;
}

// Small names are normalised on the stack; longer ones need a block.
struct NormName {
  // Storage for the normalised bytes. p points at small, or at heap for long names; heap is owned
  // here and freed by the destructor. ok is false only when that block could not be allocated.
  char small[128];
  char* heap = nullptr;
  char* p = small;
  size_t n = 0;
  bool ok = true;
  NormName(const char* name, size_t len) {
    len = text_len(name, len);
    // Normalisation never makes a name longer, so len bytes are always enough.
    if (len > sizeof small) {
      heap = (char*)xl_alloc(len);
      if (!heap) { ok = false; return; }
      p = heap;
    }
    n = list_normalise_name(name, len, p);
  }
  ~NormName() { xl_free(heap); }
};

bool store_value(ListItem* item, const char* value, size_t len, bool bytes) {
  // The limit keeps the length within the int32 field, and within it even after the text form's
  // extra byte.
  if (len > 0x7FFFFFFE) return false;
  // An empty value in byte form still gets a block, so that it counts as a value.
  char* block = (char*)xl_alloc(bytes ? (len ? len : 1) : len + 1);
  if (!block) return false;
  if (len) memcpy(block, value, len);
  item->data = block;
  item->length = (int32_t)len;
  return true;
}

void release(ListItem* item) {
  // Only this item's own blocks are freed; next is left alone, so callers unlink or save it first.
  xl_free(item->data);
  xl_free(item->name);
  xl_free(item);
}

ListItem* make_item(const char* name, size_t name_len, const char* value, size_t value_len,
                    bool bytes) {
  ListItem* item = (ListItem*)xl_alloc(sizeof(ListItem));
  if (!item) return nullptr;
  if (!store_value(item, value, value_len, bytes)) {
    xl_free(item);
    return nullptr;
  }
  // The name is stored only when normalisation succeeded and left at least one byte; a failed
  // value store has already freed the record.
  NormName norm(name, name_len);
  if (norm.ok && norm.n) item->name = xl_copy_text(norm.p, norm.n);
  return item;
}

int compare_text(ListText a, ListText b) {
  // Bytes are compared over the shared prefix, and on a tie the shorter text sorts first: "ab" <
  // "abc", and two empty texts are equal.
  size_t n = a.n < b.n ? a.n : b.n;
  int c = n ? memcmp(a.p, b.p, n) : 0;
  if (c) return c;
  return a.n < b.n ? -1 : (a.n > b.n ? 1 : 0);
}

}  // namespace

size_t list_normalise_name(const char* name, size_t n, char* out) {
  // Spaces are trimmed at both ends, then every remaining byte is lowered into out from out[0].
  // For example, "  Foo Bar " gives "foo bar" with length 7, and an all-space name gives 0.
  size_t b = 0, e = n;
  while (b < e && name[b] == ' ') ++b;
  while (e > b && name[e - 1] == ' ') --e;
  for (size_t i = b; i < e; ++i) out[i - b] = (char)lower_name_byte((unsigned char)name[i]);
  return e - b;
}

ListItem* ListBuilder::add(const char* name, size_t name_len, const char* value,
                           size_t value_len, bool bytes) {
  // A failed item leaves first and last untouched and returns null.
  ListItem* item = make_item(name, name_len, value, value_len, bytes);
  if (!item) return nullptr;
  if (last) last->next = item;
  else first = item;
  last = item;
  return item;
}

ListItem* list_add(ListItem* list, const char* name, size_t name_len, const char* value,
                   size_t value_len, bool bytes) {
  // The builder starts at the walked-to tail, so each call costs the length of the list. The new
  // item is returned, not the head; with an empty list that item becomes the head the caller must
  // keep.
  ListBuilder b;
  b.last = list_find_last(list);
  return b.add(name, name_len, value, value_len, bytes);
}

void list_update(ListItem* item, const char* value, size_t value_len, bool bytes) {
  if (!item) return;
  xl_free(item->data);
  item->data = nullptr;
  item->length = 0;
  // Should storing fail, the item is left with no data and length 0, which sorting and searching
  // treat as having no value.
  store_value(item, value, value_len, bytes);
}

ListItem* list_update_by_name(ListItem* list, const char* name, size_t name_len,
                              const char* value, size_t value_len, bool bytes) {
  ListItem* item = list_find_by_name(list, name, name_len);
  // A name with no match, including an empty one, is appended as a new item.
  if (!item) return list_add(list, name, name_len, value, value_len, bytes);
  list_update(item, value, value_len, bytes);
  return item;
}

int list_delete(ListItem* list, ListItem* item) {
  if (!item) return 0;
  // The predecessor is found by walking from list, linked past item, and then item is freed. The
  // result is 0 only for a null item.
  ListItem* prev = list_find_prev(list, item);
  if (prev) prev->next = item->next;
  item->next = nullptr;
  release(item);
  return 1;
}

int list_delete_by_name(ListItem* list, const char* name, size_t name_len) {
  ListItem* item = list_find_by_name(list, name, name_len);
  if (item) list_delete(list, item);
  return 1;
}

void list_free(ListItem* list) {
  while (list) {
    // next must be read before release frees the record.
    ListItem* next = list->next;
    release(list);
    list = next;
  }
}

void list_move_first(ListItem* list, ListItem* item, ListItem* previous) {
  if (!item) return;
  if (previous) previous->next = item->next;
  // item's next becomes list, so item now heads the chain and the caller keeps it as the new head.
  item->next = list;
}

ListText list_data(const ListItem* item) {
  // A missing value or a non-positive length reads as the empty text "". The text form stops at
  // the first zero byte, while list_bytes keeps all length bytes.
  if (!item || !item->data || item->length <= 0) return {"", 0};
  return {item->data, text_len(item->data, (size_t)item->length)};
}

ListText list_bytes(const ListItem* item) {
  if (!item || !item->data || item->length <= 0) return {"", 0};
  return {item->data, (size_t)item->length};
}

ListText list_name(const ListItem* item) {
  if (!item || !item->name) return {"", 0};
  return {item->name, strlen(item->name)};
}

// This is the stored byte count, which can run past a zero byte inside the value.
int32_t list_capacity(const ListItem* item) { return item ? item->length : 0; }

int32_t list_count(const ListItem* list) {
  int32_t n = 0;
  for (; list; list = list->next) ++n;
  return n;
}

ListItem* list_get_by_number(ListItem* list, int32_t number) {
  if (number < 1) return nullptr;
  while (list && --number) list = list->next;
  return list;
}

ListItem* list_find_last(ListItem* list) {
  while (list && list->next) list = list->next;
  return list;
}

ListItem* list_find_prev(ListItem* list, const ListItem* item) {
  if (!item) return nullptr;
  // The result is null when item is the head or is not in the chain.
  for (; list; list = list->next)
    if (list->next == item) return list;
  return nullptr;
}

ListItem* list_find_by_name(ListItem* list, const char* name, size_t name_len) {
  // The query is normalised like stored names, so " KEY " finds an item named "key". An empty name
  // never matches.
  NormName norm(name, name_len);
  if (!norm.ok || !norm.n) return nullptr;
  for (; list; list = list->next)
    if (names_equal(list->name, norm.p, norm.n)) return list;
  return nullptr;
}

ListItem* list_find_by_data(ListItem* list, const char* value, size_t value_len) {
  // Values are compared in text form, so a null value searches for empty text, which also matches
  // items that have no value.
  ListText want = {value ? value : "", value ? value_len : 0};
  for (; list; list = list->next)
    if (compare_text(list_data(list), want) == 0) return list;
  return nullptr;
}

// The value of a number written as text: sign, digits, decimal point, exponent (E or D), or an
// "&" radix prefix. Reading stops at the first byte that does not fit.
double list_numeric_value(const char* p, size_t n) {
  size_t i = 0;
  while (i < n && (p[i] == ' ' || p[i] == '\t' || p[i] == '\n')) ++i;
  // A radix prefix reads, for example, "&H1F" as 31 and "&17" (no letter, base 8) as 15. Reading
  // stops at the first digit not valid in the base.
  if (i < n && p[i] == '&') {
    ++i;
    unsigned base = 8;
    if (i < n) {
      switch (p[i] | 0x20) {
        case 'h': base = 16; ++i; break;
        case 'b': base = 2; ++i; break;
        case 'o': case 'q': base = 8; ++i; break;
      }
    }
    double v = 0;
    for (; i < n; ++i) {
      unsigned c = (unsigned char)p[i], d;
      if (c >= '0' && c <= '9') d = c - '0';
      else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') d = (c | 0x20) - 'a' + 10;
      else break;
      if (d >= base) break;
      v = v * base + d;
    }
    return v;
  }
  bool negative = false;
  if (i < n && (p[i] == '+' || p[i] == '-')) negative = p[i++] == '-';
  // The significant digits and a decimal exponent, written out again in one canonical form, so
  // that equal numbers written differently ("0.5", ".50", "5E-1") give the very same double.
  char digits[48];
  size_t nd = 0;
  long exp10 = 0;
  bool point = false;
  for (; i < n; ++i) {
    char c = p[i];
    if (c == '.' && !point) { point = true; continue; }
    if (c < '0' || c > '9') break;
    // Leading zeros are dropped. After the point each one lowers the exponent, so ".05" keeps the
    // digit "5" with exponent -2.
    if (nd == 0 && c == '0') {
      if (point && exp10 > -1000000) --exp10;
      continue;
    }
    // At most 48 significant digits are kept. Further digits before the point only raise the
    // exponent; those after it are dropped.
    if (nd < sizeof digits) {
      digits[nd++] = c;
      if (point) --exp10;
    } else if (!point && exp10 < 1000000) {
      ++exp10;
    }
  }
  // The exponent may be marked E or D, so "1.5D3" gives 1500. Its digits stop accumulating once it
  // reaches 100000.
  if (i < n && ((p[i] | 0x20) == 'e' || (p[i] | 0x20) == 'd')) {
    size_t j = i + 1;
    bool eneg = false;
    if (j < n && (p[j] == '+' || p[j] == '-')) eneg = p[j++] == '-';
    long e = 0;
    for (; j < n && p[j] >= '0' && p[j] <= '9'; ++j)
      if (e < 100000) e = e * 10 + (p[j] - '0');
    exp10 += eneg ? -e : e;
  }
  // Trailing zeros move into the exponent: "0.50" and ".5" both become "5" with exponent -1.
  while (nd && digits[nd - 1] == '0') { --nd; ++exp10; }
  // With no non-zero digit the result is 0, whatever the sign.
  if (!nd) return 0;
  // The digits are rebuilt as "<digits>e<exponent>" (for example "5e-1") for strtod, and the sign
  // is applied afterwards.
  char buf[80];
  memcpy(buf, digits, nd);
  buf[nd] = 'e';
  long e = exp10;
  char* q = buf + nd + 1;
  if (e < 0) { *q++ = '-'; e = -e; }
  char rev[16];
  int k = 0;
  do { rev[k++] = (char)('0' + e % 10); e /= 10; } while (e);
  while (k) *q++ = rev[--k];
  *q = 0;
  double v = strtod(buf, nullptr);
  return negative ? -v : v;
}

ListItem* list_find_smallest(ListItem* list, int32_t numeric, ListItem** previous) {
  // Items without a value are skipped. The strict comparison keeps the first of equal items, and
  // previous receives its predecessor (null when it is the head).
  if (previous) *previous = nullptr;
  ListItem* best = nullptr;
  double best_num = 0;
  ListItem* prev = nullptr;
  for (ListItem* it = list; it; prev = it, it = it->next) {
    if (!it->data) continue;
    bool smaller;
    double v = 0;
    if (numeric == 1) {
      ListText t = list_data(it);
      v = list_numeric_value(t.p, t.n);
      smaller = !best || v < best_num;
    } else {
      smaller = !best || compare_text(list_data(it), list_data(best)) < 0;
    }
    if (smaller) {
      best = it;
      best_num = v;
      if (previous) *previous = prev;
    }
  }
  return best;
}

ListItem* list_sort_by_extraction(ListItem* list, int32_t numeric) {
  ListItem* remaining = list;
  ListBuilder sorted;
  // Each pass unlinks the smallest remaining item and appends it to sorted, giving n passes over a
  // shrinking chain. Items without a value are never chosen and stay in remaining. When no item
  // has a value, list comes back unchanged.
  for (;;) {
    ListItem* prev;
    ListItem* smallest = list_find_smallest(remaining, numeric, &prev);
    if (!smallest) break;
    if (prev) prev->next = smallest->next;
    else remaining = smallest->next;
    smallest->next = nullptr;
    if (sorted.last) sorted.last->next = smallest;
    else sorted.first = smallest;
    sorted.last = smallest;
  }
  return sorted.first ? sorted.first : list;
}

namespace {

// Each entry's key is computed once per item, so the merges never parse a number again.
struct SortEntry {
  double num;
  ListText text;
  ListItem* item;
};

// Bottom-up merge sort; taking from the left run on ties keeps it stable. Returns the array
// that holds the sorted entries (a or tmp).
SortEntry* merge_sort(SortEntry* a, SortEntry* tmp, size_t n, bool numeric) {
  // Widths go 1, 2, 4 and so on. Each pass merges adjacent runs from a into tmp and then swaps the
  // two arrays. For example, n=5 takes three passes and ends in the original tmp, while n=1 takes
  // none and returns a.
  for (size_t width = 1; width < n; width *= 2) {
    for (size_t lo = 0; lo < n; lo += 2 * width) {
      size_t mid = lo + width < n ? lo + width : n;
      size_t hi = lo + 2 * width < n ? lo + 2 * width : n;
      size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) {
        // The right entry goes first only when strictly smaller; this is what keeps the sort
        // stable.
        bool right_first = numeric ? a[j].num < a[i].num : compare_text(a[j].text, a[i].text) < 0;
        tmp[k++] = right_first ? a[j++] : a[i++];
      }
      while (i < mid) tmp[k++] = a[i++];
      while (j < hi) tmp[k++] = a[j++];
    }
    SortEntry* t = a;
    a = tmp;
    tmp = t;
  }
  return a;
}

}  // namespace

ListItem* list_sort(ListItem* list, int32_t numeric) {
  size_t n = 0;
  for (ListItem* it = list; it; it = it->next)
    if (it->data) ++n;
  if (n == 0) return list;
  // One block holds both arrays; if it cannot be allocated, the same order is produced by
  // extraction.
  SortEntry* a = (SortEntry*)xl_alloc(2 * n * sizeof(SortEntry));
  if (!a) return list_sort_by_extraction(list, numeric);
  SortEntry* tmp = a + n;
  // Items without a value stay chained to each other in their order, outside the result.
  ListItem* rest_last = nullptr;
  size_t k = 0;
  for (ListItem* it = list; it;) {
    ListItem* next = it->next;
    // Each item is cut loose while it is copied out, so the last sorted item ends with a null
    // next.
    it->next = nullptr;
    if (it->data) {
      SortEntry& e = a[k++];
      e.item = it;
      e.text = list_data(it);
      e.num = numeric == 1 ? list_numeric_value(e.text.p, e.text.n) : 0;
    } else {
      if (rest_last) rest_last->next = it;
      rest_last = it;
    }
    it = next;
  }
  SortEntry* sorted = merge_sort(a, tmp, n, numeric == 1);
  for (size_t i = 0; i + 1 < n; ++i) sorted[i].item->next = sorted[i + 1].item;
  // The head is taken before the array that holds it is freed.
  ListItem* first = sorted[0].item;
  xl_free(a);
  return first;
}

namespace {

uint32_t name_hash(const char* p, size_t n) {
  uint32_t h = 2166136261u;
  // Each byte is folded in with xor and then a multiply, wrapping at 32 bits.
  for (size_t i = 0; i < n; ++i) h = (h ^ (unsigned char)p[i]) * 16777619u;
  return h;
}

}  // namespace

ListByName::~ListByName() { xl_free(slots_); }

bool ListByName::grow() {
  // Capacity starts at 64 and doubles, so it stays a power of two and masking with capacity-1
  // takes the remainder. On allocation failure the old index is left intact.
  size_t capacity = capacity_ ? capacity_ * 2 : 64;
  ListItem** slots = (ListItem**)xl_alloc(capacity * sizeof(ListItem*));
  if (!slots) return false;
  for (size_t i = 0; i < capacity_; ++i) {
    ListItem* it = slots_[i];
    if (!it) continue;
    // Stored names are already normalised, so they hash the same as a normalised query.
    size_t k = name_hash(it->name, strlen(it->name)) & (capacity - 1);
    while (slots[k]) k = (k + 1) & (capacity - 1);
    slots[k] = it;
  }
  xl_free(slots_);
  slots_ = slots;
  capacity_ = capacity;
  return true;
}

ListItem* ListByName::put(const char* name, size_t name_len, const char* value, size_t value_len) {
  NormName norm(name, name_len);
  // Empty or unnormalisable names bypass the index and are always appended, never merged.
  if (!norm.ok || !norm.n) return built_.add(name, name_len, value, value_len, false);
  // The index grows when it would pass half full: the first put makes 64 slots, and the 33rd
  // indexed name makes 128. After a failed growth, linear_ stays set and each put searches the
  // chain.
  if (!linear_ && (used_ + 1) * 2 > capacity_ && !grow()) linear_ = true;
  if (linear_) {
    ListItem* found = list_find_by_name(built_.first, name, name_len);
    if (found) {
      list_update(found, value, value_len, false);
      return found;
    }
    return built_.add(name, name_len, value, value_len, false);
  }
  // Linear probing continues until a matching name or an empty slot is found, and the new item
  // takes that empty slot.
  size_t k = name_hash(norm.p, norm.n) & (capacity_ - 1);
  for (; slots_[k]; k = (k + 1) & (capacity_ - 1)) {
    if (names_equal(slots_[k]->name, norm.p, norm.n)) {
      list_update(slots_[k], value, value_len, false);
      return slots_[k];
    }
  }
  ListItem* item = built_.add(name, name_len, value, value_len, false);
  // Only items that were added and have a stored name are indexed and counted.
  if (item && item->name) {
    slots_[k] = item;
    ++used_;
  }
  return item;
}

ListItem* list_from_delimited(const char* text, size_t text_len, const char* delim,
                              size_t delim_len) {
  ListBuilder b;
  bool has_delim = delim && delim_len;
  char d = has_delim ? delim[0] : 0;
  unsigned count = 0;
  size_t start = 0;
  for (size_t i = 0; i <= text_len; ++i) {
    // Only the delimiter's first byte splits the text; without a delimiter the whole text is one
    // token. Letting i reach text_len closes the last token.
    if (i < text_len && !(has_delim && text[i] == d)) continue;
    // Empty tokens are skipped without using up a number, so "a,,b" gives "1"="a" and "2"="b".
    if (i > start) {
      char name[16];
      int k = 0;
      char rev[16];
      unsigned c = ++count;
      // The counter's decimal digits are produced in reverse and then flipped into name.
      do { rev[k++] = (char)('0' + c % 10); c /= 10; } while (c);
      int m = 0;
      while (k) name[m++] = rev[--k];
      b.add(name, (size_t)m, text + start, i - start, false);
    }
    start = i + 1;
  }
  return b.first;
}
