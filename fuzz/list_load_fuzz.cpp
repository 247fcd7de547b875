// The list-file loader on arbitrary bytes: it must never read past the input, never allocate
// more than the input holds, and give either a whole list or a clean failure. Whatever it loads
// is then sorted both ways, which must agree.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "list.h"

namespace {

void check(bool ok) {
  if (!ok) abort();
}

void sorts_agree(const uint8_t* data, size_t size, int32_t numeric) {
  ListItem* a = list_from_bytes(data, size, "fuzz");
  ListItem* b = list_from_bytes(data, size, "fuzz");
  if (list_count(a) <= 300) {
    a = list_sort(a, numeric);
    b = list_sort_by_extraction(b, numeric);
    for (ListItem *x = a, *y = b; x || y; x = x->next, y = y->next) {
      check(x && y);
      check(list_name(x).n == list_name(y).n && list_data(x).n == list_data(y).n);
      check(memcmp(list_data(x).p, list_data(y).p, list_data(x).n) == 0);
      check(memcmp(list_name(x).p, list_name(y).p, list_name(x).n) == 0);
    }
  }
  list_free(a);
  list_free(b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ListItem* list = list_from_bytes(data, size, "fuzz");
  size_t used = 16;
  for (ListItem* it = list; it; it = it->next) {
    check(it->length >= 0 && it->data && it->data[it->length] == 0);
    used += 8 + (size_t)it->length;
  }
  check(!list || used <= size);
  list_free(list);
  if (size > 16) sorts_agree(data, size, data[16] & 1);
  return 0;
}
