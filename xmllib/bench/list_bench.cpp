// The lists' growth: the merge sort and the tail-keeping loader at 5 000 and 100 000 items,
// beside the quadratic forms (sort by repeated extraction, one end-walking append per item) at
// 5 000 items.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <random>
#include <string>

#include "list.h"

namespace {

// Numeric values are a signed whole part from -500000 to 499999, a point, and 0 to 99 written
// without padding (so "-12.7" as well as "-12.70"). Text values are 4 to 15 lower-case letters.
std::string value_text(std::mt19937& rng, bool numeric) {
  if (numeric) return std::to_string((int)(rng() % 1000000) - 500000) + "." + std::to_string(rng() % 100);
  std::string s;
  for (int k = 0, n = 4 + (int)(rng() % 12); k < n; ++k) s += (char)('a' + rng() % 26);
  return s;
}

// The fixed seed means every call with the same n and kind builds the same list, so each timed
// round sorts identical input. ListBuilder keeps the tail, so building stays linear.
ListItem* make_list(size_t n, bool numeric) {
  std::mt19937 rng(42);
  ListBuilder b;
  for (size_t i = 0; i < n; ++i) {
    std::string name = "item" + std::to_string(i), value = value_text(rng, numeric);
    b.add(name.data(), name.size(), value.data(), value.size(), false);
  }
  return b.first;
}

// Building and freeing run with the timer paused, so only the sort is measured. The sort's return
// value replaces `list` because it is the new head.
void sort_bench(benchmark::State& state, bool numeric, bool quadratic) {
  for (auto _ : state) {
    state.PauseTiming();
    ListItem* list = make_list((size_t)state.range(0), numeric);
    state.ResumeTiming();
    // The sorts treat only exactly 1 as numeric, hence the explicit 1 or 0.
    list = quadratic ? list_sort_by_extraction(list, numeric ? 1 : 0) : list_sort(list, numeric ? 1 : 0);
    state.PauseTiming();
    list_free(list);
    state.ResumeTiming();
  }
}

void BM_SortNumeric(benchmark::State& s) { sort_bench(s, true, false); }
void BM_SortNumericQuadratic(benchmark::State& s) { sort_bench(s, true, true); }
void BM_SortText(benchmark::State& s) { sort_bench(s, false, false); }
void BM_SortTextQuadratic(benchmark::State& s) { sort_bench(s, false, true); }
BENCHMARK(BM_SortNumeric)->Arg(5000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortNumericQuadratic)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortText)->Arg(5000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortTextQuadratic)->Arg(5000)->Unit(benchmark::kMillisecond);

// A list file of n items, written once per size by the library itself.
std::string list_file(size_t n) {
  // The process id and the size in the name keep concurrent runs and different sizes on separate
  // files.
  std::string path = "/tmp/list_bench_" + std::to_string(getpid()) + "_" + std::to_string(n) + ".lst";
  // Each benchmark unlinks the file when it finishes, so the next benchmark of that size writes it
  // again here.
  if (access(path.c_str(), F_OK) != 0) {
    ListItem* list = make_list(n, false);
    list_to_file(list, path.c_str());
    list_free(list);
  }
  return path;
}

void BM_LoadFile(benchmark::State& state) {
  std::string path = list_file((size_t)state.range(0));
  for (auto _ : state) {
    ListItem* list = list_from_file(path.c_str());
    state.PauseTiming();
    // The count check runs with the timer paused, and a mismatch marks the run as failed.
    if (list_count(list) != state.range(0)) state.SkipWithError("wrong item count");
    list_free(list);
    state.ResumeTiming();
  }
  unlink(path.c_str());
}
BENCHMARK(BM_LoadFile)->Arg(5000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The same file read into memory and appended item by item with list_add, which walks to the
// end of the list each time.
void BM_LoadFileQuadratic(benchmark::State& state) {
  std::string path = list_file((size_t)state.range(0));
  for (auto _ : state) {
    FILE* f = fopen(path.c_str(), "rb");
    std::string bytes;
    char buf[65536];
    size_t got;
    while ((got = fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, got);
    fclose(f);
    ListItem* list = nullptr;
    // Reading starts past the first 16 bytes. Each record is read as an int32 name length, the
    // name, an int32 value length and the value. For example, "item0" with value "abcd" advances
    // pos by 8+5+4 = 17. A negative name length ends the loop.
    for (size_t pos = 16; pos + 4 <= bytes.size();) {
      int32_t nl, vl;
      memcpy(&nl, bytes.data() + pos, 4);
      if (nl < 0) break;
      const char* name = bytes.data() + pos + 4;
      memcpy(&vl, name + nl, 4);
      // list_add walks the whole chain to its tail on every call, which makes this loop quadratic.
      // On the first call, with a null list, the returned item is the head, hence the next line.
      ListItem* it = list_add(list, name, (size_t)nl, name + nl + 4, (size_t)vl, false);
      if (!list) list = it;
      pos += 8 + (size_t)nl + (size_t)vl;
    }
    state.PauseTiming();
    list_free(list);
    state.ResumeTiming();
  }
  unlink(path.c_str());
}
BENCHMARK(BM_LoadFileQuadratic)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
