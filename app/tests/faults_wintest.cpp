// The application when things go wrong around it: the service gone in the middle of a reply or
// a thumbnail, result files changed behind the list, the files folder removed by another
// program, two copies side by side on one TEMP, and a full disk. The service ends for good in
// the tests named ServiceVanishes, so each of those runs beside a service of its own; FullDisk
// runs with a small disk of its own (tests/harness/small-disk.sh).
#include "actions_session.h"

using namespace kvs_test;

namespace {

std::string search_address(const std::string& words) {
  return "http://" KVS_SERVICE_HOST + kTarget + words + "&results=50" + kAllFormats;
}

// Makes the service send only the first `bytes` of its next replies (search or media) and then
// end, as a crash or a kill ends it.
void vanish_after(const char* what, size_t bytes) {
  http_get("http://" KVS_SERVICE_HOST "/control/fault?" + std::string(what) + "=vanish&cut_at=" +
           std::to_string(bytes));
}

// The text of every `<tag>` element of a reply, in order.
std::vector<std::string> texts_of(const std::string& body, const std::string& tag) {
  std::vector<std::string> out;
  std::string open = "<" + tag + ">", close = "</" + tag + ">";
  for (size_t at = 0; (at = body.find(open, at)) != std::string::npos;) {
    at += open.size();
    out.push_back(body.substr(at, body.find(close, at) - at));
  }
  return out;
}

// The result-file names of the application's files folder (its download folder is no row).
std::vector<std::string> result_files(const SearchApp& app) {
  std::vector<std::string> names;
  for (auto& n : folder_entries(app.work() + "files"))
    if (n != "download") names.push_back(n);
  return names;
}

// Whether nothing answers at the application's service address any more. Another run's service
// on the same port (two test runs of one tree side by side) would answer in its place.
bool service_gone() { return http_get("http://" KVS_SERVICE_HOST "/").empty(); }

// Types `words` and presses Enter while no service answers: the search has run once the reply
// file is back (empty).
void search_without_service(SearchApp& app, const std::string& words) {
  DeleteFileA((app.work() + "searchresults.xml").c_str());
  ASSERT_TRUE(begin_input(app.win)) << input_state();
  click(app.ctl(0));
  type_text(words);
  ASSERT_TRUE(press_until(VK_RETURN, [&] { return exists(app.work() + "searchresults.xml"); }));
  ASSERT_TRUE(wait_until([&] { return control_text(app.ctl(0)).empty(); }));
}

}  // namespace

// A reply cut off inside the second hit's address: the rows that appear are whole hits, each
// file holding its full address (and its thumbnail's, or no second line when that never came);
// after that the window searches on with no service at all.
TEST(ServiceVanishes, MidReplyLeavesOnlyWholeRows) {
  set_fault("none");
  std::string body = http_get(search_address("harbour"));
  std::vector<std::string> clicks = texts_of(body, "ClickUrl");
  ASSERT_GE(clicks.size(), 2u);
  size_t cut = body.find(clicks[1]) + clicks[1].size() / 2;
  vanish_after("search", cut);

  SearchApp app;
  ASSERT_TRUE(app.launch("en", fresh_dir("vanish_reply")));
  app.search_by_enter("harbour");
  std::string stored = app.reply();
  EXPECT_LE(stored.size(), cut);
  EXPECT_TRUE(body.compare(0, stored.size(), stored) == 0) << "the reply file is no part of the reply";
  ASSERT_TRUE(app.responsive());
  ASSERT_TRUE(wait_until([&] { return app.rows() == result_files(app).size(); }, 10000));

  // Each hit's name and its whole file, as the full reply gives them.
  std::vector<std::string> names = hit_names(body), thumbs;
  for (const std::string& thumbnail : texts_of(body, "Thumbnail")) thumbs.push_back(texts_of(thumbnail, "Url")[0]);
  ASSERT_EQ(thumbs.size(), names.size());
  for (const std::string& row : app.row_names()) {
    SCOPED_TRACE(row);
    size_t hit = std::find(names.begin(), names.end(), row) - names.begin();
    ASSERT_LT(hit, names.size()) << "a row of no hit";
    std::string got = read_file(app.work() + "files\\" + row);
    std::string line1 = clicks[hit] + "\r\n";
    EXPECT_TRUE(got == line1 + thumbs[hit] || got == line1) << got;
  }
  EXPECT_EQ(app.other_windows(), 0);

  // The service has gone: a search finds nothing and changes no row.
  ASSERT_TRUE(service_gone()) << "another service took the port";
  std::vector<std::string> rows = app.row_names();
  search_without_service(app, "railway");
  EXPECT_EQ(app.reply(), "");
  EXPECT_TRUE(app.responsive());
  EXPECT_EQ(app.row_names(), rows);
  EXPECT_EQ(app.other_windows(), 0);
  EXPECT_EQ(app.close(), 0u);
}

// A thumbnail cut off by the service's end: the preview still opens, closes, and gives the
// window back; a second preview with no service at all does the same.
TEST(ServiceVanishes, MidThumbnailPreviewOpensAndCloses) {
  set_fault("none");
  ActionsApp app;
  ASSERT_TRUE(app.start("vanish_thumb"));
  app.search_rows({"harbour"}, 2);
  std::string thumb = http_get("http://" KVS_SERVICE_HOST "/thumbs/harbour-evening.jpg");
  ASSERT_GT(thumb.size(), 100u);
  vanish_after("media", thumb.size() / 2);
  DWORD pid = app.proc.pi.dwProcessId;

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round ? "no service" : "service ends mid-picture");
    if (round) ASSERT_TRUE(service_gone()) << "another service took the port";
    int row = app.row_of("harbour-evening.avi");
    app.click_row(row);
    app.menu(row, 3);
    HWND preview = preview_window(pid);
    ASSERT_TRUE(preview);
    EXPECT_FALSE(IsWindowEnabled(app.win));
    EXPECT_TRUE(app.responsive());
    PostMessageA(preview, WM_CLOSE, 0, 0);
    EXPECT_TRUE(wait_until([&] { return IsWindowEnabled(app.win) != 0; }));
    EXPECT_EQ(app.other_windows(), 0);
    EXPECT_TRUE(read_file(app.work() + "thumbnail.jpg") != thumb);
  }
  EXPECT_EQ(app.close(), 0u);
}

// Preview of two rows: while the first picture shows, the second row's file is changed. The
// second preview still opens and closes, and the window takes input again.
TEST(ResultFileChanged, BetweenTwoPreviews) {
  set_fault("none");
  ActionsApp app;
  ASSERT_TRUE(app.start("changed"));
  app.search_rows({"harbour"}, 2);
  DWORD pid = app.proc.pi.dwProcessId;
  std::string second = app.files() + "\\harbour-evening.avi";
  std::string saved = read_file(second);
  ASSERT_FALSE(saved.empty());
  for (auto& c : kFileChanges) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(wait_until([&] { return app.rows() == 2; }));
    app.click_row(0);
    app.shift_extend(0, 1);
    ASSERT_EQ(app.selected(), 2u);
    app.menu(1, 3);
    HWND first = preview_window(pid);
    ASSERT_TRUE(first);
    ASSERT_TRUE(change_file(second, c.change));
    PostMessageA(first, WM_CLOSE, 0, 0);
    HWND next = preview_window(pid, first);
    ASSERT_TRUE(next) << "no second preview";
    EXPECT_FALSE(IsWindowEnabled(app.win));
    PostMessageA(next, WM_CLOSE, 0, 0);
    EXPECT_TRUE(wait_until([&] { return IsWindowEnabled(app.win) != 0; }));
    EXPECT_TRUE(app.responsive());
    EXPECT_EQ(app.other_windows(), 0);
    // Put the row back for the next case.
    RemoveDirectoryA(second.c_str());
    ASSERT_TRUE(write_file(second, saved));
  }
  EXPECT_EQ(app.close(), 0u);
}

// Another program deletes the files folder with everything in it: the list shows no rows, and
// a later search neither crashes nor brings back rows of its own making.
TEST(FilesFolder, DeletedWhileTheApplicationRuns) {
  set_fault("none");
  SearchApp app;
  ASSERT_TRUE(app.launch("en", fresh_dir("nofiles")));
  app.search_by_enter("harbour");
  ASSERT_TRUE(wait_until([&] { return app.rows() == 2; }));
  std::string files = app.work() + "files";
  for (auto& n : folder_entries(files + "\\download")) DeleteFileA((files + "\\download\\" + n).c_str());
  ASSERT_TRUE(wait_until([&] { return RemoveDirectoryA((files + "\\download").c_str()) != 0; }, 5000));
  for (auto& n : folder_entries(files)) ASSERT_TRUE(DeleteFileA((files + "\\" + n).c_str())) << n;
  // A list re-read may hold the folder open for a moment; the other program tries again.
  ASSERT_TRUE(wait_until([&] { return RemoveDirectoryA(files.c_str()) != 0; }, 5000)) << GetLastError();
  EXPECT_TRUE(wait_until([&] { return app.rows() == 0; }, 10000)) << app.rows();

  app.search_by_enter("railway");
  EXPECT_TRUE(app.responsive());
  EXPECT_EQ(app.other_windows(), 0);
  // Whatever the search left in a files folder, the list shows it.
  EXPECT_TRUE(wait_until([&] { return app.rows() == result_files(app).size(); }, 10000));
  EXPECT_EQ(app.close(), 0u);
}

// Two copies on one TEMP: each works in its own folder and lists only its own hits; closing one
// leaves the other working.
TEST(TwoCopies, SideBySideOnOneTemp) {
  set_fault("none");
  std::string temp = fresh_dir("two");
  SearchApp a, b;
  ASSERT_TRUE(a.launch("en", temp));
  ASSERT_TRUE(b.launch("de", temp));
  EXPECT_EQ(a.work(), temp + "\\QTX\\");
  std::string b_work = temp + "\\QTX1\\";  // not the QTX that SearchApp::work() assumes
  ASSERT_TRUE(exists(b_work + "qtxp.exe"));
  a.search_by_enter("harbour");
  b.search_by_enter("railway");
  ASSERT_TRUE(wait_until([&] { return a.rows() == 2 && b.rows() == 1; })) << a.rows() << " " << b.rows();
  EXPECT_EQ(a.row_names(), (std::vector<std::string>{"harbour-cranes.mpg", "harbour-evening.avi"}));
  EXPECT_EQ(b.row_names(), std::vector<std::string>{"mountain-railway.flv"});
  EXPECT_EQ(folder_entries(b_work + "files"), (std::vector<std::string>{"download", "mountain-railway.flv"}));

  EXPECT_EQ(a.close(), 0u);
  EXPECT_FALSE(exists(temp + "\\QTX"));
  EXPECT_TRUE(exists(b_work + "files\\download\\download.exe"));
  b.search_by_enter("waves");
  EXPECT_TRUE(wait_until([&] { return b.rows() == 2; }));
  EXPECT_EQ(b.close(), 0u);
  EXPECT_FALSE(exists(b_work));
}

// A full disk while the writer writes the result files: the disk holds the reply and a few
// files, then nothing more. The rows that appear are whole hits; a file the disk could not
// hold whole is no row.
TEST(FullDisk, WriterLeavesNoResultFileHalfWritten) {
  std::string disk = env("KVS_SMALL_DISK");
  if (disk.empty()) GTEST_SKIP() << "no small disk: mounting one needs root";
  set_fault("none");
  std::string body = http_get(search_address("sample"));
  std::vector<std::string> names = hit_names(body), clicks = texts_of(body, "ClickUrl");
  ASSERT_GE(names.size(), 20u);
  std::string temp = host_path(disk) + "\\temp";
  ASSERT_TRUE(CreateDirectoryA(temp.c_str(), 0));
  SearchApp app;
  ASSERT_TRUE(app.launch("en", temp));
  const size_t page = 4096;  // the small disk's block: a result file takes one
  ASSERT_TRUE(fill_disk(host_path(disk) + "\\filler", (body.size() / page + 1) * page + 4 * page));
  app.search_by_enter("sample");
  ASSERT_TRUE(app.reply() == body) << "the reply did not fit: " << app.reply().size() << " of " << body.size();
  ASSERT_TRUE(app.responsive());
  ASSERT_TRUE(wait_until([&] { return app.rows() == result_files(app).size(); }, 10000));
  EXPECT_GT(app.rows(), 0u);
  EXPECT_LT(app.rows(), names.size()) << "the disk never filled up";
  for (const std::string& row : app.row_names()) {
    size_t hit = std::find(names.begin(), names.end(), row) - names.begin();
    ASSERT_LT(hit, names.size()) << row;
    std::string got = read_file(app.work() + "files\\" + row);
    EXPECT_EQ(got.substr(0, clicks[hit].size() + 2), clicks[hit] + "\r\n") << row;
  }
  EXPECT_EQ(app.other_windows(), 0);
  EXPECT_EQ(app.close(), 0u);
}
