// Searches typed into the real window against the local video-search service.
#include "service_session.h"

using namespace kvs_test;


// The reply file must equal, byte for byte, the body the service gives when the same query string
// is fetched directly while the fault switch is "none".
TEST(Search, EnterSendsTheRequestAndRowsAppearSorted) {
  set_fault("none");
  SearchApp app;
  ASSERT_TRUE(app.launch("en", fresh_dir("enter")));
  app.search_by_enter("harbour");
  // request_line turns blanks into %20 and appends "&results=50" and the formats, so the expected
  // log line is "GET …&query=harbour&results=50&format=avi…&format=realmedia HTTP/1.1".
  EXPECT_EQ(requests().back(), request_line("harbour", kAllFormats));
  ASSERT_TRUE(app.responsive());
  std::string body = http_get("http://" KVS_SERVICE_HOST + kTarget + "harbour&results=50" + kAllFormats);
  ASSERT_NE(body.find("<ClickUrl>"), std::string::npos);
  EXPECT_TRUE(app.reply() == body) << "the reply file differs from the served body";

  std::vector<std::string> want = hit_names(body);
  // The expected rows are the ClickUrl file names ordered on lower-case copies, so "Zebra.avi"
  // sorts after "apple.mpg".
  std::sort(want.begin(), want.end(), [](const std::string& a, const std::string& b) { return lower(a) < lower(b); });
  ASSERT_TRUE(wait_until([&] { return app.rows() == want.size(); }, 10000)) << app.rows();
  EXPECT_EQ(app.row_names(), want);
  // Two columns are read from each row, and the second one, the type, must not be empty.
  for (auto& r : list_rows(app.ctl(1), 2)) EXPECT_FALSE(r[1].empty()) << r[0] << " has no type";
  // After an Enter search, focus is back on the query field.
  EXPECT_EQ(focus_of(app.win), app.ctl(0));
  EXPECT_EQ(app.other_windows(), 0);

  // A second search adds its rows to the first one's.
  app.search_by_enter("railway");
  // The wait needs exactly one more row than the first search gave, so the first search's rows
  // must stay in the list.
  ASSERT_TRUE(wait_until([&] { return app.rows() == want.size() + 1; }, 10000)) << app.rows();
  EXPECT_EQ(app.close(), 0u);
}

TEST(Search, BoxesDecideTheFormatsAndSearchButtonKeepsText) {
  set_fault("none");
  SearchApp app;
  ASSERT_TRUE(app.launch("en", fresh_dir("boxes")));
  ASSERT_TRUE(begin_input(app.win)) << input_state();
  click(app.ctl(0));
  type_text("cats and dogs");
  // Flash and Quicktime only.
  for (int id : {7, 9, 10, 12}) click(app.ctl(id));
  app.search_by_click();
  EXPECT_EQ(requests().back(), request_line("cats and dogs", "&format=flash&format=quicktime"));
  // Unlike an Enter search, a search from a click on the Search button leaves the typed text in
  // the field.
  EXPECT_EQ(control_text(app.ctl(0)), "cats and dogs");
  // No box at all: no format key.
  for (int id : {8, 11}) click(app.ctl(id));
  app.search_by_click();
  EXPECT_EQ(requests().back(), request_line("cats and dogs", ""));
  // Enter on the Search button searches and then empties the query field.
  click(app.ctl(7));
  click(app.ctl(0));
  key(VK_TAB);  // from the query field to Search
  EXPECT_TRUE(wait_until([&] { return focus_of(app.win) == app.ctl(2); }, 3000));
  size_t before = requests().size();
  // Return is pressed again until the log grows, because a single key press may be missed.
  ASSERT_TRUE(press_until(VK_RETURN, [&] { return requests().size() > before; }));
  EXPECT_EQ(requests().back(), request_line("cats and dogs", "&format=avi"));
  EXPECT_TRUE(wait_until([&] { return focus_of(app.win) == app.ctl(0) && control_text(app.ctl(0)).empty(); }, 10000));
  EXPECT_EQ(app.close(), 0u);
}

TEST(Search, WordsThatLookLikeRequestSyntaxReachTheServiceAsTyped) {
  set_fault("none");
  SearchApp app;
  ASSERT_TRUE(app.launch("en", fresh_dir("syntax")));
  using Names = std::vector<std::string>;
  // Each case lists every row expected after it, so rows from earlier searches in this window
  // count too; "tom %26 jerry" is logged as "tom%20%26%20jerry".
  struct Case { const char* typed; const char* sent; Names rows; } cases[] = {
      {"c++", "c%2B%2B", {"cpp-lesson.flv"}},
      {"tom & jerry", "tom %26 jerry", {"cpp-lesson.flv", "tom-and-jerry.avi"}},
      {"c#", "c%23", {"cpp-lesson.flv", "tom-and-jerry.avi"}},
      {"100%", "100%25", {"cpp-lesson.flv", "tom-and-jerry.avi"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    app.search_by_enter(c.typed);
    EXPECT_EQ(requests().back(), request_line(c.sent, kAllFormats));
    // This waits until there are at least as many rows as expected, then compares the whole list.
    EXPECT_TRUE(wait_until([&] { return app.rows() >= c.rows.size(); }, 10000)) << app.rows();
    EXPECT_EQ(app.row_names(), c.rows);
  }
  EXPECT_EQ(app.close(), 0u);
}

TEST(Search, LargeReplyIsStoredWhole) {
  set_fault("large");
  SearchApp app;
  ASSERT_TRUE(app.launch("en", fresh_dir("large")));
  app.search_by_enter("sea");
  std::string body = http_get("http://" KVS_SERVICE_HOST + kTarget + "sea&results=50" + kAllFormats);
  // The switch is reset as soon as the large body is fetched, so the other checks run without the
  // fault.
  set_fault("none");
  EXPECT_GE(body.size(), 100000u);
  EXPECT_TRUE(app.reply() == body) << app.reply().size() << " bytes stored of " << body.size();
  EXPECT_EQ(app.close(), 0u);
}

TEST(Search, FaultyRepliesLeaveTheWindowWorking) {
  SearchApp app;
  ASSERT_TRUE(app.launch("en", fresh_dir("faults")));
  set_fault("none");
  app.search_by_enter("harbour");
  ASSERT_TRUE(wait_until([&] { return app.rows() > 0; }, 10000));
  size_t rows = app.rows();

  // Each fault mode uses the same query, and every mode must leave the window answering with no
  // message box open.
  for (const char* mode : {"http500", "cut", "zero", "notxml"}) {
    SCOPED_TRACE(mode);
    set_fault(mode);
    app.search_by_enter("waves");
    std::string body = http_get("http://" KVS_SERVICE_HOST + kTarget + "waves&results=50" + kAllFormats);
    std::string stored = app.reply();
    EXPECT_TRUE(app.responsive());
    EXPECT_EQ(app.other_windows(), 0);
    // The stored reply may never hold a NUL byte, whatever the service sent.
    EXPECT_EQ(stored.find('\0'), std::string::npos);
    if (std::string(mode) == "http500") EXPECT_TRUE(stored == body);
    // For "zero", the served body has a NUL, and the stored reply must match the body up to that
    // first NUL.
    if (std::string(mode) == "zero") {
      size_t z = body.find('\0');
      ASSERT_NE(z, std::string::npos);
      EXPECT_EQ(stored.substr(0, z), body.substr(0, z));
    }
    if (std::string(mode) == "cut") EXPECT_LE(stored.size(), body.size());
  }
  set_fault("none");
  // The window still searches.
  app.search_by_enter("railway");
  EXPECT_TRUE(wait_until([&] { return app.rows() > rows; }, 10000));
  EXPECT_EQ(app.close(), 0u);
}

// Run beside a service whose large replies are longer than the most a search reads.
TEST(EndlessReply, ReadingStopsAt32MiBAndLaterSearchesWork) {
  SearchApp app;
  ASSERT_TRUE(app.launch("en", fresh_dir("endless")));
  // One hit, whose summary alone is longer than what is read: the cut falls before its address.
  set_fault("large");
  app.search_by_enter("railway");
  // The window takes input again once the search has ended.
  EXPECT_TRUE(wait_until([&] { return app.responsive(); }, 60000));
  std::string body = http_get("http://" KVS_SERVICE_HOST + kTarget + "railway&results=50" + kAllFormats);
  set_fault("none");
  // The cap is 32u << 20 = 33,554,432 bytes, and the stored file must be exactly this long and
  // equal to the start of the body.
  const size_t most = 32u << 20;
  ASSERT_GT(body.size(), most);
  std::string stored = app.reply();
  EXPECT_EQ(stored.size(), most);
  EXPECT_TRUE(stored == body.substr(0, most)) << "the reply file is not the body's beginning";
  EXPECT_EQ(app.other_windows(), 0);
  // The cut reply gave no rows: after the next search the list holds that search's hits alone.
  app.search_by_enter("harbour");
  EXPECT_TRUE(wait_until([&] { return app.rows() >= 2; }, 10000));
  // Only the harbour hits are listed, so the cut reply added no rows.
  EXPECT_EQ(app.row_names(), (std::vector<std::string>{"harbour-cranes.mpg", "harbour-evening.avi"}));
  EXPECT_EQ(app.close(), 0u);
}

// Run with no service listening at the configured host.
TEST(ServiceDown, EmptyReplyFileAndRowsUnchanged) {
  SearchApp app;
  ASSERT_TRUE(app.launch("en", fresh_dir("down")));
  // A file placed in the work folder's files folder shows up as a row, and that row must survive
  // the failed search.
  ASSERT_TRUE(write_file(app.work() + "files\\mine.txt", "a row of the user's"));
  ASSERT_TRUE(wait_until([&] { return app.rows() == 1; }, 10000));
  ASSERT_TRUE(begin_input(app.win)) << input_state();
  click(app.ctl(0));
  type_text("harbour");
  // The reply file is written even when no service answers.
  ASSERT_TRUE(press_until(VK_RETURN, [&] { return exists(app.work() + "searchresults.xml"); }));
  ASSERT_TRUE(wait_until([&] { return control_text(app.ctl(0)).empty(); }));
  bool ok = false;
  // The ok flag separates a file that was read and is empty from one that could not be read.
  EXPECT_EQ(read_file(app.work() + "searchresults.xml", &ok), "");
  EXPECT_TRUE(ok);
  EXPECT_TRUE(app.responsive());
  EXPECT_EQ(app.other_windows(), 0);
  EXPECT_EQ(app.row_names(), std::vector<std::string>{"mine.txt"});
  EXPECT_EQ(app.close(), 0u);
}
