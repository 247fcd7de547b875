// The video-search service's figures, from one run (ratios count; this machine is shared):
//  - index build rate on the demo clips, and the share of it spent probing and thumbnailing;
//  - search latency over HTTP against a generated index of 100 000 videos with realistic titles,
//    p50 and p99 at 1 and 16 concurrent clients, beside the old linear scan over the same videos;
//  - 200 concurrent connections held by the service, with the count of failed requests.
// Everything runs on 127.0.0.1 and is bounded: a few minutes in all.
//   service_bench [DEMO_VIDEOS_DIR]     (default $KVS_BENCH_VIDEOS, else build/demo-videos)
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

#include "indexer.h"
#include "linear_scan.h"
#include "search.h"
#include "service.h"
#include "sqlite_store.h"

namespace {

using Clock = std::chrono::steady_clock;

// Elapsed time since t in seconds, as a double; steady_clock keeps a clock change during a run out
// of the figures.
double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// A database path under $TMPDIR, else /tmp, tagged with `what` and the process id, so two
// benchmark processes never share a file; e.g. "demo" in process 4242 gives
// /tmp/kvs_bench_demo_4242.db.
std::string temp_db(const char* what) {
  return std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/kvs_bench_" + what + "_" +
         std::to_string(getpid()) + ".db";
}

// Removes the database with SQLite's -wal and -shm side files; remove on a missing file only
// fails, so this is called both before a build and after use.
void remove_db(const std::string& db) {
  for (const char* end : {"", "-wal", "-shm"}) remove((db + end).c_str());
}

// ---- Index build on real clips ----

void bench_index(const std::string& dir) {
  // An odd count, so that after sorting runs[kRuns / 2], here runs[1], is the median run.
  const int kRuns = 3;
  std::vector<IndexStats> runs;
  for (int i = 0; i < kRuns; ++i) {
    std::string db = temp_db("demo");
    remove_db(db);
    SqliteStore store;
    std::string error;
    IndexStats st;
    IndexOptions opt;
    // The indexer's log goes to /dev/null so only the benchmark's own lines reach stdout.
    opt.log = fopen("/dev/null", "w");
    // Any failure ends the whole index benchmark with the error and no figures; earlier runs are
    // discarded.
    if (!store.open(db, true, &error) || !index_folders(store, {dir}, opt, &st, &error)) {
      fprintf(stderr, "service_bench: cannot index %s: %s\n", dir.c_str(), error.c_str());
      fclose(opt.log);
      return;
    }
    fclose(opt.log);
    // Deleted after each run so the next run indexes into an empty database again.
    remove_db(db);
    runs.push_back(st);
  }
  // Sorted by total time; the phase shares printed below come from the same median run, so they
  // add up with its total.
  std::sort(runs.begin(), runs.end(), [](const IndexStats& a, const IndexStats& b) { return a.seconds < b.seconds; });
  const IndexStats& m = runs[kRuns / 2];
  printf("index build, %s: %zu files (%zu videos) in %.3f s = %.0f files/s (median of %d runs)\n",
         dir.c_str(), m.read, m.added, m.seconds, m.read / m.seconds, kRuns);
  // The rest is whatever is left after probing and thumbnails; e.g. 10 s in all with 6 s probing
  // and 2 s thumbnails prints 60%, 20%, 20%.
  printf("  probing %.0f%%, thumbnails %.0f%%, the rest (walk, SQLite, commits) %.0f%%\n",
         100 * m.probe_seconds / m.seconds, 100 * m.thumb_seconds / m.seconds,
         100 * (m.seconds - m.probe_seconds - m.thumb_seconds) / m.seconds);
}

// ---- A generated library ----

const char* const kNouns[] = {
    "harbour", "train", "railway", "mountain", "river", "lake", "forest", "city", "street", "market",
    "bridge", "castle", "garden", "beach", "island", "village", "festival", "concert", "football",
    "match", "wedding", "birthday", "party", "lecture", "tutorial", "interview", "documentary",
    "storm", "sunset", "sunrise", "snow", "rain", "thunder", "cat", "dog", "horse", "bird", "eagle",
    "whale", "dolphin", "lion", "tiger", "elephant", "kitchen", "recipe", "bread", "pizza", "coffee",
    "guitar", "piano", "drums", "violin", "orchestra", "dance", "ballet", "theatre", "museum",
    "airport", "plane", "ship", "boat", "tram", "bicycle", "car", "race", "marathon", "skiing",
    "climbing", "hiking", "camping", "fishing", "sailing", "surfing", "diving", "volcano", "glacier",
    "desert", "canyon", "waterfall", "cathedral", "church", "tower", "lighthouse", "harvest",
    "vineyard", "farm", "tractor", "robot", "rocket", "satellite", "telescope", "planet", "comet",
    "eclipse", "aurora", "parade", "carnival", "fireworks", "holiday", "journey", "adventure",
    "review", "lesson", "workshop", "demo", "trailer", "episode", "news", "report", "weather"};
// Adjectives and nouns are the only words make_queries draws from, so every query word can occur
// in generated titles and keywords.
const char* const kAdjectives[] = {
    "old", "new", "little", "great", "quiet", "busy", "early", "late", "cold", "warm", "golden",
    "silver", "green", "blue", "red", "wild", "happy", "funny", "strange", "beautiful", "rainy",
    "snowy", "windy", "foggy", "famous", "hidden", "ancient", "modern", "summer", "winter",
    "spring", "autumn", "evening", "morning", "night", "first", "last", "long", "short", "slow"};
// Some place names carry bytes above 0x7F; they appear only in titles, never in queries, so scan
// and index are not asked to match them.
const char* const kPlaces[] = {
    "Hamburg", "Berlin", "M\xfcnchen", "Z\xfcrich", "K\xf6ln", "Wien", "Paris", "Lyon", "Montr\xe9" "al",
    "Malm\xf6", "Oslo", "Bergen", "Lisbon", "Porto", "S\xe3o Paulo", "Madrid", "Sevilla", "Rome",
    "Napoli", "Venice", "London", "Dublin", "Edinburgh", "Prague", "Krak\xf3w", "Budapest",
    "Athens", "Istanbul", "Cairo", "Tokyo", "Kyoto", "Seoul", "Sydney", "Auckland", "Chicago",
    "Boston", "Denver", "Vancouver", "Quebec", "Lima", "Bogot\xe1", "the Alps", "the Rhine",
    "the harbour", "the old town", "the coast", "the north sea", "the lake district"};
// Punctuation such as &, parentheses, apostrophes and "c++" reaches titles only, to give the index
// realistic text to tokenize.
const char* const kExtras[] = {"part 1", "part 2", "part 3", "(HD)", "(1998)", "(2004)", "(2011)",
                               "& friends", "- live", "- full", "- highlights", "c++ edition", "v2",
                               "rock 'n' roll", "raw footage", "director's cut"};
// Six formats: make_library gives each an equal share by i % 6, and make_queries draws its format
// filters from the same list.
const char* const kFormats[] = {"avi", "flash", "mpeg", "msmedia", "quicktime", "realmedia"};

template <size_t N>
const char* pick(const char* const (&list)[N], std::mt19937& rng) {
  // Each call takes one draw from rng, so the order and number of picks fix the whole generated
  // sequence for a given seed.
  return list[rng() % N];
}

std::string cap(std::string s) {
  // Upper-cases only an ASCII lowercase first letter (subtracting 32 turns 'a' into 'A'); e.g.
  // "quiet" becomes "Quiet", anything else is left as it is.
  if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = (char)(s[0] - 32);
  return s;
}

std::string make_title(std::mt19937& rng) {
  std::string t;
  // One of six title patterns; e.g. case 3 gives "The quiet harbour", the default adds a place and
  // an extra such as "(HD)".
  switch (rng() % 6) {
    case 0: t = cap(pick(kAdjectives, rng)) + std::string(" ") + pick(kNouns, rng) + " in " + pick(kPlaces, rng); break;
    case 1: t = cap(pick(kNouns, rng)) + std::string(" and ") + pick(kNouns, rng) + " at " + pick(kPlaces, rng); break;
    case 2: t = std::string(pick(kPlaces, rng)) + ": " + pick(kAdjectives, rng) + " " + pick(kNouns, rng) + " " + pick(kNouns, rng); break;
    case 3: t = std::string("The ") + pick(kAdjectives, rng) + " " + pick(kNouns, rng); break;
    case 4: t = cap(pick(kNouns, rng)) + std::string(" ") + pick(kNouns, rng) + " " + pick(kExtras, rng); break;
    default: t = cap(pick(kAdjectives, rng)) + std::string(" ") + pick(kNouns, rng) + " over " + pick(kPlaces, rng) + " " + pick(kExtras, rng); break;
  }
  return t;
}

std::vector<Clip> make_library(size_t n) {
  // A fixed seed: every run generates the same 100 000 clips, so figures from different runs
  // compare.
  std::mt19937 rng(42);
  std::vector<Clip> clips;
  clips.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    Clip c;
    c.title = make_title(rng);
    c.keywords = std::string(pick(kNouns, rng)) + " " + pick(kNouns, rng) + " " + pick(kAdjectives, rng);
    c.format = kFormats[i % 6];
    c.name = "library/clip-" + std::to_string(i + 1) + ".bin";
    // The path points nowhere on purpose: nothing reads the media, only the stored entries are
    // searched.
    c.path = "/nonexistent/" + c.name;
    c.summary = "Clip " + std::to_string(i + 1) + " of the generated library.";
    // Sizes fall in 100 000 to 50 099 999 bytes and durations in 10 to 3609 seconds.
    c.size = 100000 + rng() % 50000000;
    c.duration = 10 + (int)(rng() % 3600);
    c.width = 640;
    c.height = 480;
    clips.push_back(c);
  }
  return clips;
}

// Queries as people type them: one word (most), two words, a word's first letters, sometimes a
// format box ticked. Plain ASCII words, so the old scan and the index answer the same question.
std::vector<std::string> make_queries(size_t n) {
  // Its own seed, independent of the library's, so the query list is the same every run.
  std::mt19937 rng(7);
  // Two draws in three (rng() % 3 nonzero) give a noun, the third an adjective.
  auto word = [&]() -> std::string { return rng() % 3 ? pick(kNouns, rng) : pick(kAdjectives, rng); };
  std::vector<std::string> out;
  for (size_t i = 0; i < n; ++i) {
    std::string q;
    // kind 0 to 5 gives one word (60%), 6 to 8 two words joined by the encoded blank %20 (30%), 9
    // a 3- or 4-letter prefix (10%); substr on a 3-letter word such as "cat" with length 4 yields
    // the whole word.
    unsigned kind = rng() % 10;
    if (kind < 6) q = word();
    else if (kind < 9) q = word() + "%20" + word();
    else q = word().substr(0, 3 + rng() % 2);
    // Each entry is a query-string tail; callers prefix "query=" or the full search path.
    q += "&results=50";
    // One query in five also restricts the search to one format.
    if (rng() % 5 == 0) q += std::string("&format=") + kFormats[rng() % 6];
    out.push_back(q);
  }
  return out;
}

bool build_index(const std::vector<Clip>& clips, const std::string& db) {
  remove_db(db);
  SqliteStore w;
  std::string error;
  // All clips go in one transaction under a single root, committed and optimized once at the end.
  if (!w.open(db, true, &error) || !w.begin() || !w.add_root("/nonexistent")) {
    // Both messages are printed since either open or the later steps may have failed.
    fprintf(stderr, "service_bench: %s %s\n", error.c_str(), w.last_error().c_str());
    return false;
  }
  for (const Clip& c : clips) {
    IndexedVideo v;
    v.clip = c;
    v.root = "/nonexistent";
    if (!w.put_video(v)) {
      fprintf(stderr, "service_bench: %s\n", w.last_error().c_str());
      return false;
    }
  }
  return w.commit() && w.optimize();
}

// The search alone, in this process, one query after another: p50 and p99 in seconds.
std::pair<double, double> measure_in_process(VideoStore& store, const std::vector<std::string>& queries, size_t n) {
  std::vector<double> t;
  for (size_t i = 0; i < n; ++i) {
    SearchResult r;
    std::string error;
    auto t0 = Clock::now();
    // "query=" turns a tail such as "cat&results=50" into a whole request; the result and error
    // are ignored, only the time counts.
    run_search(store, parse_search_request("query=" + queries[i % queries.size()]), &r, &error);
    t.push_back(seconds_since(t0));
  }
  std::sort(t.begin(), t.end());
  // The p99 index is size * 99 / 100 kept within the vector; e.g. 3000 samples give t[1500] and
  // t[2970], 100 samples give t[50] and t[99].
  return {t[t.size() / 2], t[std::min(t.size() - 1, t.size() * 99 / 100)]};
}

// ---- HTTP clients ----

// A service on a free port for the length of a measurement.
class Running {
 public:
  explicit Running(VideoStore& store) : server_(store, cfg_, log_) {
    // Port 0 lets the system choose a free port, which bind_service returns.
    port_ = server_.bind_service("127.0.0.1", 0);
    // The base address can only be filled in once the port is known.
    cfg_.base_url = "http://127.0.0.1:" + std::to_string(port_);
    // Listening runs on its own thread; the loop below waits in 1 ms steps until the service runs,
    // so no measurement meets a service that is not yet accepting.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Running() {
    // stop comes before join: the joined thread is the one running listen_after_bind.
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }

 private:
  // cfg_ and log_ are declared before server_ so they are built before server_ is constructed from
  // them.
  ServiceConfig cfg_;
  RequestLog log_;
  ServiceServer server_;
  int port_ = 0;
  std::thread thread_;
};

struct Latency {
  // seconds is the wall time from releasing all clients to the last join; requests counts every
  // timed request, failed ones included.
  double p50 = 0, p99 = 0, seconds = 0;
  size_t requests = 0, failed = 0;
};

// `clients` threads, each with its own keep-alive connection, send `per_client` searches each.
Latency measure(int port, int clients, size_t per_client, const std::vector<std::string>& queries) {
  std::string prefix = std::string(kSearchPath) + "?appid=" + kDefaultAppid + "&query=";
  // One vector per client; each thread writes only its own, so no lock is needed.
  std::vector<std::vector<double>> times(clients);
  std::atomic<size_t> failed{0};
  // A start barrier: each thread counts itself ready after setting up its client and spins until
  // go, so all clients start together and setup is not timed.
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      httplib::Client cli("127.0.0.1", port);
      cli.set_keep_alive(true);
      cli.set_read_timeout(60, 0);
      ++ready;
      while (!go) std::this_thread::yield();
      for (size_t i = 0; i < per_client; ++i) {
        // c * 7919 shifts each client's starting point in the list so clients don't send the same
        // query at once; with 4000 queries client 2 starts at 15838 % 4000 = 3838.
        const std::string& q = queries[(c * 7919 + i) % queries.size()];
        auto t0 = Clock::now();
        auto res = cli.Get((prefix + q).c_str());
        times[c].push_back(seconds_since(t0));
        // No response or any status but 200 counts as failed; its time still enters the
        // percentiles.
        if (!res || res->status != 200) ++failed;
      }
    });
  }
  while (ready < clients) std::this_thread::yield();
  auto start = Clock::now();
  go = true;
  for (std::thread& t : threads) t.join();
  Latency l;
  l.seconds = seconds_since(start);
  std::vector<double> all;
  for (auto& v : times) all.insert(all.end(), v.begin(), v.end());
  std::sort(all.begin(), all.end());
  l.requests = all.size();
  l.failed = failed;
  // Percentiles only when there are samples; otherwise they stay 0.
  if (!all.empty()) {
    l.p50 = all[all.size() / 2];
    l.p99 = all[std::min(all.size() - 1, all.size() * 99 / 100)];
  }
  return l;
}

}  // namespace

int main(int argc, char** argv) {
  // The command-line argument wins, then $KVS_BENCH_VIDEOS, then the default folder.
  std::string videos = argc > 1 ? argv[1] : getenv("KVS_BENCH_VIDEOS") ? getenv("KVS_BENCH_VIDEOS") : "build/demo-videos";
  printf("== kvs-service (one run on a shared machine: compare the ratios, not the absolute times)\n");
  if (access(videos.c_str(), R_OK) == 0)
    bench_index(videos);
  else
    printf("index build: no demo videos at %s (scripts/make-demo-videos.sh makes them)\n", videos.c_str());

  const size_t kVideos = 100000;
  auto t0 = Clock::now();
  std::vector<Clip> clips = make_library(kVideos);
  std::string db = temp_db("library");
  if (!build_index(clips, db)) return 1;
  // The time covers generating the clips as well as storing them.
  printf("generated index: %zu videos stored in %.1f s (%.0f videos/s, no media read)\n", kVideos,
         seconds_since(t0), kVideos / seconds_since(t0));
  std::vector<std::string> queries = make_queries(4000);

  SqliteStore index;
  std::string error;
  if (!index.open(db, false, &error)) {
    fprintf(stderr, "service_bench: %s\n", error.c_str());
    return 1;
  }
  // The old scan searches the same generated clips, so both answer the same question.
  LinearScanStore scan(clips);

  {
    // 200 searches discarded as warm-up before the measured ones.
    measure_in_process(index, queries, 200);
    auto i = measure_in_process(index, queries, 3000);
    // Fewer samples for the scan than the 3000 for the index.
    auto o = measure_in_process(scan, queries, 100);
    printf("search alone (in process, one thread): index p50 %.2f ms, p99 %.2f ms; scan p50 %.1f ms, p99 %.1f ms;"
           " scan / index: %.0fx (p50), %.0fx (p99)\n",
           i.first * 1e3, i.second * 1e3, o.first * 1e3, o.second * 1e3, o.first / i.first, o.second / i.second);
  }

  struct Row {
    int clients;
    Latency idx, old;
  };
  std::vector<Row> rows;
  for (int clients : {1, 16}) {
    Row r;
    r.clients = clients;
    {
      Running svc(index);
      measure(svc.port(), clients, 50, queries);  // warm the page cache and the connections
      // One client sends 3000 searches; 16 clients send 400 each, 6400 in all.
      r.idx = measure(svc.port(), clients, clients == 1 ? 3000 : 400, queries);
    }
    {
      // Each store gets a fresh service, and the previous one is stopped at the end of its block
      // first.
      Running svc(scan);
      // The scan sends 100 searches for one client, 12 each for 16 clients (192 in all).
      r.old = measure(svc.port(), clients, clients == 1 ? 100 : 12, queries);
    }
    rows.push_back(r);
  }
  printf("search latency over HTTP, %zu videos, results=50 (index: SQLite FTS5, bm25; scan: the old linear scan)\n", kVideos);
  printf("  clients  index p50  index p99  scan p50   scan p99   p50 ratio  p99 ratio  index req/s  scan req/s\n");
  for (const Row& r : rows)
    printf("  %7d  %6.2f ms  %6.2f ms  %6.1f ms  %6.1f ms  %8.0fx  %8.0fx  %11.0f  %10.1f\n", r.clients,
           r.idx.p50 * 1e3, r.idx.p99 * 1e3, r.old.p50 * 1e3, r.old.p99 * 1e3, r.old.p50 / r.idx.p50,
           r.old.p99 / r.idx.p99, r.idx.requests / r.idx.seconds, r.old.requests / r.old.seconds);
  // Failed counts are printed only for rows that had any.
  for (const Row& r : rows)
    if (r.idx.failed || r.old.failed) printf("  FAILED requests at %d clients: %zu (index), %zu (scan)\n", r.clients, r.idx.failed, r.old.failed);

  {
    Running svc(index);
    const int kConnections = 200;
    // 200 connections with 25 searches each, 5000 requests in one measurement.
    Latency l = measure(svc.port(), kConnections, 25, queries);
    printf("load: %d concurrent connections x 25 searches = %zu requests in %.2f s (%.0f req/s), %zu failed;"
           " p50 %.1f ms, p99 %.1f ms\n",
           kConnections, l.requests, l.seconds, l.requests / l.seconds, l.failed, l.p50 * 1e3, l.p99 * 1e3);
  }
  remove_db(db);
  return 0;
}
