// What the service benchmarks share: a generated library with realistic titles, the searches
// people type, an in-process service on a free port, and concurrent HTTP clients timing it.
#pragma once
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "server.h"
#include "store_writer.h"

using Clock = std::chrono::steady_clock;

// Elapsed steady-clock time since t, in seconds, as a double.
inline double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// ---- A generated library ----

constexpr const char* kNouns[] = {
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
constexpr const char* kAdjectives[] = {
    "old", "new", "little", "great", "quiet", "busy", "early", "late", "cold", "warm", "golden",
    "silver", "green", "blue", "red", "wild", "happy", "funny", "strange", "beautiful", "rainy",
    "snowy", "windy", "foggy", "famous", "hidden", "ancient", "modern", "summer", "winter",
    "spring", "autumn", "evening", "morning", "night", "first", "last", "long", "short", "slow"};
// Some entries hold non-ASCII bytes, and they reach titles only, never queries. One name is split
// into two adjacent literals so the hex escape ends before the letters that follow it.
constexpr const char* kPlaces[] = {
    "Hamburg", "Berlin", "M\xfcnchen", "Z\xfcrich", "K\xf6ln", "Wien", "Paris", "Lyon", "Montr\xe9" "al",
    "Malm\xf6", "Oslo", "Bergen", "Lisbon", "Porto", "S\xe3o Paulo", "Madrid", "Sevilla", "Rome",
    "Napoli", "Venice", "London", "Dublin", "Edinburgh", "Prague", "Krak\xf3w", "Budapest",
    "Athens", "Istanbul", "Cairo", "Tokyo", "Kyoto", "Seoul", "Sydney", "Auckland", "Chicago",
    "Boston", "Denver", "Vancouver", "Quebec", "Lima", "Bogot\xe1", "the Alps", "the Rhine",
    "the harbour", "the old town", "the coast", "the north sea", "the lake district"};
// Extras put digits, parentheses, symbols and apostrophes into titles, which makes tokenizing
// harder.
constexpr const char* kExtras[] = {"part 1", "part 2", "part 3", "(HD)", "(1998)", "(2004)", "(2011)",
                               "& friends", "- live", "- full", "- highlights", "c++ edition", "v2",
                               "rock 'n' roll", "raw footage", "director's cut"};
// Six formats. LibraryGen (i_ % 6) and make_queries (rng() % 6) hard-code that count, so they must
// change together with this array.
constexpr const char* kFormats[] = {"avi", "flash", "mpeg", "msmedia", "quicktime", "realmedia"};

template <size_t N>
const char* pick(const char* const (&list)[N], std::mt19937& rng) {
  return list[rng() % N];
}

// Uppercases an ASCII lowercase first letter by subtracting 32, so "river" becomes "River". Any
// other first byte, and the empty string, come back unchanged.
inline std::string cap(std::string s) {
  if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = (char)(s[0] - 32);
  return s;
}

inline std::string make_title(std::mt19937& rng) {
  std::string t;
  // One of six templates is picked. Case 3, for example, gives "The quiet river", and case 1 gives
  // "Train and lake at Oslo".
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

// The generated videos one at a time, the same sequence for the same seed: a library of a
// million need not be held in memory at once.
class LibraryGen {
 public:
  // Each field depends only on the seed and the running count i_. Video k (counting from 1) is
  // named library/clip-k.bin and has format kFormats[(k-1) % 6]. Its size falls in 100 000 to 50
  // 099 999 and its duration in 10 to 3609.
  Clip next() {
    Clip c;
    c.title = make_title(rng_);
    c.keywords = std::string(pick(kNouns, rng_)) + " " + pick(kNouns, rng_) + " " + pick(kAdjectives, rng_);
    c.format = kFormats[i_ % 6];
    // The 1-based number in the name is what store_bench's ids_of parses back out of a hit.
    c.name = "library/clip-" + std::to_string(i_ + 1) + ".bin";
    c.path = "/nonexistent/" + c.name;
    c.summary = "Clip " + std::to_string(i_ + 1) + " of the generated library.";
    c.size = 100000 + rng_() % 50000000;
    c.duration = 10 + (int)(rng_() % 3600);
    c.width = 640;
    c.height = 480;
    ++i_;
    return c;
  }

 private:
  // The fixed seed makes two generators yield identical libraries. store_bench relies on this to
  // load the same videos into each store.
  std::mt19937 rng_{42};
  size_t i_ = 0;
};

// A generated clip as an indexer would store it.
inline IndexedVideo as_indexed(const Clip& c) {
  IndexedVideo v;
  v.clip = c;
  v.root = "/nonexistent";
  return v;
}

// Unlike LibraryGen used alone, this holds all n clips in memory at once.
inline std::vector<Clip> make_library(size_t n) {
  LibraryGen gen;
  std::vector<Clip> clips;
  clips.reserve(n);
  for (size_t i = 0; i < n; ++i) clips.push_back(gen.next());
  return clips;
}

// Queries as people type them: one word (most), two words, a word's first letters, sometimes a
// format box ticked. Plain ASCII words, so the old scan and the index answer the same question.
inline std::vector<std::string> make_queries(size_t n) {
  // A fixed seed gives the same query mix on every run.
  std::mt19937 rng(7);
  // A noun two times in three (rng() % 3 nonzero), an adjective otherwise.
  auto word = [&]() -> std::string { return rng() % 3 ? pick(kNouns, rng) : pick(kAdjectives, rng); };
  std::vector<std::string> out;
  for (size_t i = 0; i < n; ++i) {
    std::string q;
    // Kinds 0 to 5 give one word (60%). Kinds 6 to 8 give two words joined by %20, an encoded
    // space (30%). Kind 9 gives the first 3 or 4 letters of one word (10%).
    unsigned kind = rng() % 10;
    if (kind < 6) q = word();
    else if (kind < 9) q = word() + "%20" + word();
    else q = word().substr(0, 3 + rng() % 2);
    // Each string is a query-string tail appended after "query=". One query in five also asks for
    // a single format.
    q += "&results=50";
    if (rng() % 5 == 0) q += std::string("&format=") + kFormats[rng() % 6];
    out.push_back(q);
  }
  return out;
}

// ---- HTTP clients ----

// A service on a free port for the length of a measurement.
class Running {
 public:
  // Port 0 lets the server choose a free port, and start returns it. On failure the error is
  // printed and port() returns the non-positive value.
  explicit Running(VideoStore& store) : server_(store, cfg_) {
    std::string error;
    port_ = server_.start("127.0.0.1", 0, &error);
    if (port_ <= 0) fprintf(stderr, "service_bench: %s\n", error.c_str());
  }
  // Stops the server with the argument 1000, whose meaning is defined by ServiceServer.
  ~Running() { server_.stop(1000); }
  int port() const { return port_; }

 private:
  // cfg_ is declared before server_ so that it is constructed first. server_ is given cfg_ in its
  // constructor.
  ServiceConfig cfg_;
  ServiceServer server_;
  int port_ = 0;
};

struct Latency {
  double p50 = 0, p99 = 0, seconds = 0;
  size_t requests = 0, failed = 0;
};

// `clients` threads, each with its own keep-alive connection (to the ports in turn: instances
// behind one name), send `per_client` searches each, or fewer when `max_seconds` run out.
inline Latency measure(const std::vector<int>& ports, int clients, size_t per_client,
                       const std::vector<std::string>& queries, double max_seconds = 1e9) {
  // Every request is this fixed path, with the default appid, plus one generated query tail.
  std::string prefix = std::string(kSearchPath) + "?appid=" + kDefaultAppid + "&query=";
  std::vector<std::vector<double>> times(clients);
  std::atomic<size_t> failed{0};
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  Clock::time_point started = Clock::now();
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      // Clients take the ports in turn: with two ports and 64 clients, each instance gets 32
      // connections.
      httplib::Client cli("127.0.0.1", ports[c % ports.size()]);
      cli.set_keep_alive(true);
      cli.set_tcp_nodelay(true);
      cli.set_read_timeout(60, 0);
      // Each thread sets up its client, counts itself ready, and then spins until go. Timing
      // therefore starts only once every client exists, and thread creation is not measured.
      ++ready;
      while (!go) std::this_thread::yield();
      // A thread stops after per_client searches or once max_seconds have passed since started,
      // whichever comes first.
      for (size_t i = 0; i < per_client && seconds_since(started) < max_seconds; ++i) {
        // The offset c * 7919 spreads the clients over the list. With 4000 queries, client 1
        // starts at 3919 while client 0 starts at 0.
        const std::string& q = queries[(c * 7919 + i) % queries.size()];
        auto t0 = Clock::now();
        auto res = cli.Get((prefix + q).c_str());
        // A request's time is recorded even when it fails. It counts as failed when there is no
        // response or the status is not 200.
        times[c].push_back(seconds_since(t0));
        if (!res || res->status != 200) ++failed;
      }
    });
  }
  while (ready < clients) std::this_thread::yield();
  auto start = Clock::now();
  // started is reset at release time, so max_seconds counts from go and not from thread creation.
  started = start;
  go = true;
  for (std::thread& t : threads) t.join();
  Latency l;
  // Wall time from go until every thread has joined. Requests per second are derived from this.
  l.seconds = seconds_since(start);
  std::vector<double> all;
  for (auto& v : times) all.insert(all.end(), v.begin(), v.end());
  std::sort(all.begin(), all.end());
  l.requests = all.size();
  l.failed = failed;
  // With no samples, both percentiles stay 0. The p99 index is clamped to the last element.
  if (!all.empty()) {
    l.p50 = all[all.size() / 2];
    l.p99 = all[std::min(all.size() - 1, all.size() * 99 / 100)];
  }
  return l;
}

// One port and no time limit: the default of 1e9 seconds means only per_client ends the run.
inline Latency measure(int port, int clients, size_t per_client, const std::vector<std::string>& queries) {
  return measure(std::vector<int>{port}, clients, per_client, queries);
}
