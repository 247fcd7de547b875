// The index on a real PostgreSQL server (started around this program by pg-server.sh, which
// exports KVS_PG_URL): the same answers as the SQLite index for one table of searches, and
// `serve` processes on one database: alike, unavailable while the database is down and back
// without a restart, and never half an update while an index run goes on.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <random>
#include <thread>

#include "fixture_index.h"
#include "open_store.h"
#include "pg_store.h"
#include "request.h"
#include "server.h"
#include "service_process.h"

namespace {

std::string pg_url() {
  const char* u = getenv("KVS_PG_URL");
  return u ? u : "";
}

// Titles and keywords made to exercise ranking: repeated words, long and short titles, words in
// the title or only in the keywords, accents, symbols, and words common enough that their
// weight is clamped (in more than half the videos).
std::vector<IndexedVideo> generated_videos(size_t n) {
  const char* const words[] = {"cat", "cats", "catalogue", "dog", "harbour", "M\xfcnchen", "munich",
                               "Z\xfcrich", "c++", "tom", "&", "jerry", "rain", "train", "Stra\xdf" "e",
                               "\xc6sop", "night", "evening", "sample", "clip"};
  const char* const formats[] = {"avi", "flash", "mpeg", "msmedia", "quicktime", "realmedia"};
  std::mt19937 rng(1234);
  std::vector<IndexedVideo> out;
  for (size_t i = 0; i < n; ++i) {
    IndexedVideo v;
    Clip& c = v.clip;
    size_t tw = 1 + rng() % 6, kw = rng() % 4;
    c.title = "Video";  // in every video: its weight is clamped
    for (size_t k = 0; k < tw; ++k) c.title += std::string(" ") + words[rng() % 20];
    for (size_t k = 0; k < kw; ++k) c.keywords += std::string(k ? " " : "") + words[rng() % 20];
    // Some twins: equal texts, so equal scores, ordered by when they were indexed.
    if (i % 50 == 49) c.title = out[i - 1].clip.title, c.keywords = out[i - 1].clip.keywords;
    c.format = formats[rng() % 6];
    c.name = "gen/" + std::to_string(i) + ".bin";
    c.path = "/nonexistent/" + c.name;
    c.summary = "Generated video " + std::to_string(i);
    c.size = 1000 + i;
    v.root = "/nonexistent";
    out.push_back(v);
  }
  return out;
}

// The fixture catalogue, then the generated videos, written into a store (into PostgreSQL by
// COPY, the bulk load the benchmark uses: it must index exactly as one put_video() at a time).
void fill(WritableStore& w, const std::vector<IndexedVideo>& extra) {
  Catalogue cat;
  std::string error;
  ASSERT_TRUE(load_catalogue(KVS_SERVICE_FIXTURES, cat, error)) << error;
  ASSERT_TRUE(import_catalogue(w, cat, &error)) << error;
  if (PgStore* pg = dynamic_cast<PgStore*>(&w)) {
    size_t i = 0;
    ASSERT_TRUE(pg->bulk_add([&](IndexedVideo* v) { return i < extra.size() && (*v = extra[i++], true); }))
        << pg->last_error();
    return;
  }
  ASSERT_TRUE(w.begin()) << w.last_error();
  for (const IndexedVideo& v : extra) ASSERT_TRUE(w.put_video(v)) << w.last_error();
  ASSERT_TRUE(w.commit()) << w.last_error();
}

class BothStores : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_FALSE(pg_url().empty()) << "run under pg-server.sh";
    std::vector<IndexedVideo> extra = generated_videos(1500);
    db = temp_path("both") + ".db";
    std::string error;
    for (const std::string& where : {db, pg_url()}) {
      std::unique_ptr<WritableStore> w = open_store(where, true, &error);
      ASSERT_TRUE(w) << error;
      fill(*w, extra);
    }
    lite = open_store(db, false, &error).release();
    pg = open_store(pg_url(), false, &error).release();
    ASSERT_TRUE(lite && pg) << error;
  }
  static void TearDownTestSuite() {
    delete lite;
    delete pg;
    remove_index(db);
  }
  static std::string db;
  static VideoStore* lite;
  static VideoStore* pg;
};
std::string BothStores::db;
VideoStore* BothStores::lite;
VideoStore* BothStores::pg;

std::vector<std::string> names(const SearchResult& r) {
  std::vector<std::string> out;
  for (const Clip& c : r.hits) out.push_back(c.name);
  return out;
}

// Every search of `requests` answered alike by both stores.
void expect_alike(VideoStore& lite, VideoStore& pg, const std::vector<std::string>& requests) {
  for (const std::string& request : requests) {
    SearchRequest req = parse_search_request(request);
    SearchResult a, b;
    std::string error;
    ASSERT_TRUE(run_search(lite, req, &a, &error)) << error;
    ASSERT_TRUE(run_search(pg, req, &b, &error)) << error;
    EXPECT_EQ(b.total, a.total) << request;
    EXPECT_EQ(names(b), names(a)) << request;
  }
}

TEST_F(BothStores, AnswerEverySearchAlike) {
  struct Case {
    const char* request;  // as the application sends it, without the appid
    size_t least_total;   // a floor, so that two empty answers do not pass as alike
    const char* first;    // the best hit where the table pins it; "" where not
  } cases[] = {
      {"query=harbour&results=50", 2, ""},
      {"query=HARBOUR+cranes&results=50", 1, "harbour-cranes.mpg"},
      {"query=cat&results=50", 100, ""},
      {"query=Cats&results=50", 100, ""},
      {"query=catalogue&results=50", 50, ""},
      {"query=munchen&results=50", 100, ""},
      {"query=M%dcNCHEN+night&results=50", 10, ""},
      {"query=zurich&results=50&format=avi&format=mpeg", 10, ""},
      {"query=strasse&results=50", 50, ""},
      {"query=aesop&results=20", 20, ""},
      {"query=c%2B%2B&results=50", 100, ""},
      {"query=tom+%26+jerry&results=50", 5, ""},
      {"query=c&results=50", 500, ""},
      {"query=video&results=50", 1500, ""},
      {"query=video+rain&results=50&format=realmedia", 10, ""},
      {"query=sample&results=50", 55, ""},
      {"query=sample+clip+night&results=7", 5, ""},
      {"query=rain&results=50", 100, ""},
      {"query=train&results=10", 100, ""},
      {"query=ev&results=50&format=flash", 10, ""},
      {"query=dog&results=0", 100, ""},
      {"query=nothing-like-this&results=50", 0, ""},
      {"query=harbour&results=50&format=divx", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    SearchRequest req = parse_search_request(c.request);
    SearchResult a, b;
    std::string error;
    ASSERT_TRUE(run_search(*lite, req, &a, &error)) << error;
    ASSERT_TRUE(run_search(*pg, req, &b, &error)) << error;
    EXPECT_GE(a.total, c.least_total);
    EXPECT_EQ(b.total, a.total);
    EXPECT_EQ(names(b), names(a));
    if (*c.first) {
      ASSERT_FALSE(b.hits.empty());
      EXPECT_EQ(b.hits[0].name, c.first);
    }
    // What a reply shows of each hit comes back alike too.
    for (size_t i = 0; i < a.hits.size() && i < b.hits.size(); ++i) {
      const Clip &x = a.hits[i], &y = b.hits[i];
      EXPECT_EQ(std::tie(x.title, x.keywords, x.summary, x.format, x.size, x.duration, x.width, x.height,
                         x.thumb_name, x.thumb_width, x.thumb_height, x.path),
                std::tie(y.title, y.keywords, y.summary, y.format, y.size, y.duration, y.width, y.height,
                         y.thumb_name, y.thumb_width, y.thumb_height, y.path));
    }
  }
}

TEST_F(BothStores, KeepAnsweringAlikeAsTheIndexChanges) {
  // The PostgreSQL store keeps each term's match count between searches until the index
  // changes; after a change the counts, and with them the order, must follow.
  const std::vector<std::string> requests = {"query=cat+dog&results=50", "query=tom+rain&results=50",
                                             "query=munchen+night&results=50"};
  expect_alike(*lite, *pg, requests);
  expect_alike(*lite, *pg, requests);  // from the kept counts
  std::vector<IndexedVideo> more = generated_videos(400);
  std::string error;
  for (const std::string& where : {db, pg_url()}) {
    std::unique_ptr<WritableStore> w = open_store(where, true, &error);
    ASSERT_TRUE(w) << error;
    ASSERT_TRUE(w->begin());
    for (size_t i = 0; i < more.size(); ++i) {
      IndexedVideo v = more[i];
      v.clip.title = i % 2 ? "Cat cat" : "Tom";
      v.clip.name = "more/" + std::to_string(i);
      v.clip.path = "/nonexistent/" + v.clip.name;
      ASSERT_TRUE(w->put_video(v)) << w->last_error();
    }
    ASSERT_TRUE(w->commit());
  }
  expect_alike(*lite, *pg, requests);
}

TEST_F(BothStores, ServeClipsAndThumbnailsAlike) {
  Clip a, b;
  ASSERT_TRUE(lite->find_video("cats-and-dogs.mpeg", &a));
  ASSERT_TRUE(pg->find_video("cats-and-dogs.mpeg", &b));
  EXPECT_EQ(b.path, a.path);
  EXPECT_EQ(b.root, a.root);
  EXPECT_FALSE(pg->find_video("cats-and-dogs.mpg", &b));
  std::string ja, jb;
  ASSERT_TRUE(lite->find_thumb("cats-and-dogs.jpg", &ja));
  ASSERT_TRUE(pg->find_thumb("cats-and-dogs.jpg", &jb));
  EXPECT_EQ(jb, ja);
  EXPECT_FALSE(pg->find_thumb("harbour-cranes.jpg", &jb));
  EXPECT_EQ(pg->count(), lite->count());
}

TEST(DbAddress, APasswordIsNeverShown) {
  struct Case {
    const char* db;
    const char* shown;
  } cases[] = {
      {"postgresql://kvs:s3cret@db.example.org:5432/videos", "postgresql://kvs:***@db.example.org:5432/videos"},
      {"postgresql://kvs@db.example.org/videos", "postgresql://kvs@db.example.org/videos"},
      {"postgresql:///videos?host=/run/pg&password=s3cret&user=kvs", "postgresql:///videos?host=/run/pg&password=***&user=kvs"},
      {"postgresql://db.example.org/videos?password=s3cret", "postgresql://db.example.org/videos?password=***"},
      {"index.db", "index.db"},
  };
  for (const Case& c : cases) EXPECT_EQ(redact_db_address(c.db), c.shown);
  // Nor in the message of a failed connection.
  std::string error;
  EXPECT_FALSE(open_store("postgresql://kvs:s3cret@127.0.0.1:1/videos?connect_timeout=2", false, &error));
  EXPECT_NE(error.find("cannot connect"), std::string::npos) << error;
  EXPECT_EQ(error.find("s3cret"), std::string::npos) << error;
}

// ---- serve processes on one database ----

using Process = ServiceProcess;

// The base address every instance writes into its replies: the one name they stand behind.
const char kBaseUrl[] = "http://videos.example.org";

// A serve process on the test's database, its searches as (status, body).
class Serve : public ServeProcess {
 public:
  Serve() : ServeProcess(pg_url(), {"--base-url", kBaseUrl}) {}
  std::pair<int, std::string> search(const std::string& request) {
    Reply r = get(std::string(kSearchPath) + "?appid=" + kDefaultAppid + "&" + request);
    return {r.status, r.body};
  }
};

int index_catalogue_into_pg(const std::string& dir) {
  Process p({"--db", pg_url(), dir}, false, KVS_CATALOGUE_IMPORT);
  return p.wait();
}

class Instances : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(pg_url().empty()) << "run under pg-server.sh";
    ASSERT_EQ(index_catalogue_into_pg(KVS_SERVICE_FIXTURES), 0);
  }
};

TEST_F(Instances, TwoOnOneDatabaseGiveTheSameBytes) {
  Serve a, b;
  ASSERT_GT(a.port(), 0) << a.output();
  ASSERT_GT(b.port(), 0) << b.output();
  for (const char* q : {"query=harbour&results=50", "query=sample&results=50&format=avi", "query=M%fcnchen",
                        "query=zzz"}) {
    auto ra = a.search(q), rb = b.search(q);
    EXPECT_EQ(ra.first, 200) << q;
    EXPECT_NE(ra.second.find("<ResultSet"), std::string::npos) << q;
    EXPECT_EQ(rb, ra) << q;
  }
}

TEST_F(Instances, AnswerUnavailableWhileTheDatabaseIsDownAndRecover) {
  Serve s;
  ASSERT_GT(s.port(), 0) << s.output();
  auto before = s.search("query=harbour&results=50");
  ASSERT_EQ(before.first, 200);
  std::string ctl = std::string(getenv("KVS_PG_SCRIPT")) + " %s '" + getenv("KVS_PG_DIR") + "'";
  char cmd[4096];
  snprintf(cmd, sizeof cmd, ctl.c_str(), "stop");
  ASSERT_EQ(system(cmd), 0);
  auto down = s.search("query=harbour&results=50");
  auto down_again = s.search("query=cat");
  snprintf(cmd, sizeof cmd, ctl.c_str(), "start");
  ASSERT_EQ(system(cmd), 0);
  EXPECT_EQ(down.first, 503);
  EXPECT_EQ(down.second.find("<ResultSet"), std::string::npos);
  EXPECT_EQ(down_again.first, 503);
  // Back without a restart, with the same answer as before.
  EXPECT_EQ(s.search("query=harbour&results=50"), before);
}

// A catalogue of `n` clips, every one found by "sample" (the fixture finds 55).
std::string sample_catalogue(size_t n) {
  std::string dir = temp_path("cat");
  std::string lines;
  EXPECT_EQ(system(("mkdir -p '" + dir + "'").c_str()), 0);
  for (size_t i = 0; i < n; ++i) {
    std::string file = "s" + std::to_string(i) + ".avi";
    std::ofstream(dir + "/" + file) << "clip " << i;
    lines += "Sample " + std::to_string(i) + "\tsample other\tavi\t" + file + "\t\n";
  }
  std::ofstream(dir + "/catalogue.txt") << lines;
  return dir;
}

int count_of(const std::string& s, const std::string& what) {
  int n = 0;
  for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
  return n;
}

TEST_F(Instances, AnIndexRunNeverShowsHalfAnUpdate) {
  // Each run replaces the whole index in one transaction: a search sees 55 samples or 130,
  // never a mixture or a partial count.
  std::string other = sample_catalogue(130);
  Serve s;
  ASSERT_GT(s.port(), 0) << s.output();
  std::atomic<bool> stop{false};
  std::atomic<int> replies{0}, bad{0};
  std::string bad_reply;
  std::thread reader([&] {
    while (!stop) {
      auto r = s.search("query=sample&results=50");
      ++replies;
      const std::string& b = r.second;
      size_t at = b.find("totalResultsAvailable=\"");
      std::string total = at == std::string::npos ? "" : b.substr(at + 23, b.find('"', at + 23) - at - 23);
      bool ok = r.first == 200 && (total == "55" || total == "130") &&
                b.find("totalResultsReturned=\"50\"") != std::string::npos && count_of(b, "<Result>") == 50 &&
                count_of(b, "</Result>") == 50 && b.size() > 12 && b.compare(b.size() - 13, 13, "</ResultSet>\n") == 0;
      if (!ok && bad++ == 0) bad_reply = std::to_string(r.first) + "\n" + b;
    }
  });
  // Runs go on until the searches have seen a good number of them (bounded: a slow machine
  // gets fewer replies per run, not an endless test).
  int runs = 0;
  for (; runs < 40 && (runs < 4 || replies < 30); ++runs)
    EXPECT_EQ(index_catalogue_into_pg(runs % 2 ? KVS_SERVICE_FIXTURES : other), 0);
  stop = true;
  reader.join();
  system(("rm -rf '" + other + "'").c_str());
  EXPECT_EQ(bad, 0) << bad_reply;
  EXPECT_GE(replies, 10) << runs << " runs";
}

}  // namespace
