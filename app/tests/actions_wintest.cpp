// The actions on result rows and the buttons beside Search, driven with the mouse and keys
// against the local video-search service. Stand-ins record what the application starts: one
// takes the download helper's place, another is the prefix's handler of web addresses.
#include "actions_session.h"

using namespace kvs_test;

TEST(Actions, OpenDownloadAndEnterHandTheRowsToTheHelper) {
  set_fault("none");
  ActionsApp app;
  ASSERT_TRUE(app.start("rows"));
  Browser browser(app.rec);
  app.search_rows({"harbour", "railway", "waves"}, 4);
  ASSERT_EQ(app.names(), (std::vector<std::string>{"harbour-cranes.mpg", "harbour-evening.avi",
                                                    "mountain-railway.flv", "waves-pier.avi"}));
  size_t n = 0;
  // Open with one row: open mode.
  app.click_row(0);
  app.menu(0, 1);
  ASSERT_EQ(app.wait_records("download", ++n), n);
  EXPECT_EQ(app.recorded("download").back(), app.helper_line("  \"harbour-cranes.mpg\" -d"));
  // Open with two rows: download mode for both.
  app.click_row(0);
  app.ctrl_toggle(0, 2);
  ASSERT_EQ(app.selected(), 2u);
  app.menu(2, 1);
  ASSERT_EQ(app.wait_records("download", ++n), n);
  EXPECT_EQ(app.recorded("download").back(), app.helper_line("  \"harbour-cranes.mpg\" \"mountain-railway.flv\""));
  // Download twice: the second gets only its own row.
  app.click_row(1);
  app.menu(1, 2);
  ASSERT_EQ(app.wait_records("download", ++n), n);
  EXPECT_EQ(app.recorded("download").back(), app.helper_line("  \"harbour-evening.avi\""));
  app.click_row(3);
  app.menu(3, 2);
  ASSERT_EQ(app.wait_records("download", ++n), n);
  EXPECT_EQ(app.recorded("download").back(), app.helper_line("  \"waves-pier.avi\""));
  // Rows picked out of order come in list order.
  app.click_row(3);
  app.ctrl_toggle(3, 0);
  ASSERT_EQ(app.selected(), 2u);
  app.menu(0, 2);
  ASSERT_EQ(app.wait_records("download", ++n), n);
  EXPECT_EQ(app.recorded("download").back(), app.helper_line("  \"harbour-cranes.mpg\" \"waves-pier.avi\""));
  // Enter on the list: a download of the selection, then the first row opened as by a
  // double-click.
  app.click_row(1);
  app.shift_extend(1, 3);
  ASSERT_EQ(app.selected(), 3u);
  ASSERT_TRUE(press_until(VK_RETURN, [&] { return app.recorded("download").size() > n; }));
  ++n;
  EXPECT_EQ(app.recorded("download").back(),
            app.helper_line("  \"harbour-evening.avi\" \"mountain-railway.flv\" \"waves-pier.avi\""));
  ASSERT_EQ(app.wait_records("browser", 1), 1u);
  EXPECT_EQ(Browser::address(app.recorded("browser")[0]), click_url("harbour-evening.avi"));
  // Enter with no row selected: the helper without parameters, nothing opened.
  RECT last = list_row_rect(app.ctl(1), 3);
  click_at(last.left + 40, last.bottom + 60);
  ASSERT_EQ(app.selected(), 0u);
  ASSERT_EQ(focus_of(app.win), app.ctl(1));
  ASSERT_TRUE(press_until(VK_RETURN, [&] { return app.recorded("download").size() > n; }));
  EXPECT_EQ(app.recorded("download").back(), app.helper_line(""));
  EXPECT_EQ(app.recorded("browser").size(), 1u);
  EXPECT_EQ(app.close(), 0u);
}

TEST(Actions, DoubleClickOpensOnlyWebAddressesOfRowsWithExtension) {
  set_fault("none");
  ActionsApp app;
  ASSERT_TRUE(app.start("dbl"));
  Browser browser(app.rec);
  std::string program = app.rec + "\\ran.exe";  // records "ran" if it is ever started
  ASSERT_TRUE(CopyFileA(host_path(KVS_TEST_RECORDER).c_str(), program.c_str(), FALSE));
  ASSERT_TRUE(write_file(app.files() + "\\noext", "http://127.0.0.1:9/noext\r\nx"));
  ASSERT_TRUE(write_file(app.files() + "\\program.avi", program + "\r\nx"));
  ASSERT_TRUE(write_file(app.files() + "\\local.avi", "file:///" + program + "\r\nx"));
  app.search_rows({"harbour"}, 5);

  auto double_click = [&](const std::string& name) {
    int row = app.row_of(name);
    app.click_row(row);
    POINT p = app.row_point(row);
    click_at(p.x, p.y, false, true);
  };
  for (const char* name : {"noext", "program.avi", "local.avi"}) double_click(name);
  // A double-click below the rows: no row, nothing opened.
  RECT last = list_row_rect(app.ctl(1), 4);
  click_at(last.left + 40, last.bottom + 60, false, true);
  // Then one that opens: what the others would have started must be there before it.
  double_click("harbour-evening.avi");
  ASSERT_EQ(app.wait_records("browser", 1), 1u);
  Sleep(500);
  auto records = app.recorded("browser");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(Browser::address(records[0]), click_url("harbour-evening.avi"));
  EXPECT_FALSE(exists(app.rec + "\\ran.txt"));
  EXPECT_EQ(app.close(), 0u);
}

TEST(Actions, ClearCacheKeepsTheHelperAndHomepageOpensOurAddress) {
  set_fault("none");
  ActionsApp app;
  ASSERT_TRUE(app.start("clear"));
  Browser browser(app.rec);
  ASSERT_TRUE(write_file(app.files() + "\\mine.txt", "the user's own"));
  app.search_rows({"harbour"}, 3);
  click(app.ctl(3));
  ASSERT_TRUE(wait_until([&] { return app.rows() == 0; }));
  EXPECT_FALSE(exists(app.files() + "\\mine.txt"));
  EXPECT_FALSE(exists(app.files() + "\\harbour-evening.avi"));
  EXPECT_TRUE(exists(app.helper()));
  EXPECT_TRUE(exists(app.files() + "\\download\\icon.ico"));
  // The helper still starts.
  app.search_rows({"waves"}, 1);
  app.click_row(0);
  app.menu(0, 2);
  ASSERT_EQ(app.wait_records("download", 1), 1u);
  EXPECT_EQ(app.recorded("download").back(), app.helper_line("  \"waves-pier.avi\""));
  // Enter on Clear cache: cleared, and the query field focused and empty.
  click(app.ctl(0));
  type_text("left");
  key(VK_TAB);
  key(VK_TAB);
  ASSERT_TRUE(wait_until([&] { return focus_of(app.win) == app.ctl(3); }, 3000));
  ASSERT_TRUE(press_until(VK_RETURN, [&] { return app.rows() == 0; }));
  EXPECT_TRUE(wait_until([&] { return focus_of(app.win) == app.ctl(0) && control_text(app.ctl(0)).empty(); }));
  // Homepage by click, then by Enter (the query field gets the focus and keeps its text).
  click(app.ctl(6));
  ASSERT_EQ(app.wait_records("browser", 1), 1u);
  EXPECT_EQ(Browser::address(app.recorded("browser")[0]), KVS_HOMEPAGE);
  click(app.ctl(0));
  type_text("keep");
  for (int i = 0; i < 3; ++i) key(VK_TAB);
  ASSERT_TRUE(wait_until([&] { return focus_of(app.win) == app.ctl(6); }, 3000))
      << GetDlgCtrlID(focus_of(app.win)) << " " << control_text(app.ctl(0));
  ASSERT_TRUE(press_until(VK_RETURN, [&] { return app.recorded("browser").size() == 2; }));
  EXPECT_EQ(Browser::address(app.recorded("browser")[1]), KVS_HOMEPAGE);
  EXPECT_TRUE(wait_until([&] { return focus_of(app.win) == app.ctl(0); }));
  EXPECT_EQ(control_text(app.ctl(0)), "keep");
  EXPECT_EQ(app.close(), 0u);
}


TEST(Actions, PreviewShowsEachSelectedThumbnailInTurn) {
  set_fault("none");
  ActionsApp app;
  ASSERT_TRUE(app.start("preview"));
  app.search_rows({"harbour", "waves"}, 3);
  int evening = app.row_of("harbour-evening.avi"), waves = app.row_of("waves-pier.avi");
  app.click_row(evening);
  app.ctrl_toggle(evening, waves);
  ASSERT_EQ(app.selected(), 2u);
  app.menu(waves, 3);
  DWORD pid = app.proc.pi.dwProcessId;
  std::string picture = app.work() + "thumbnail.jpg";

  HWND first = preview_window(pid);
  ASSERT_TRUE(first);
  EXPECT_FALSE(IsWindowEnabled(app.win));
  EXPECT_TRUE(read_file(picture) == http_get("http://" KVS_SERVICE_HOST "/thumbs/harbour-evening.jpg"));
  // The disabled window takes no click.
  size_t before = requests().size();
  click(app.ctl(2));
  Sleep(500);
  EXPECT_EQ(requests().size(), before);

  PostMessageA(first, WM_CLOSE, 0, 0);
  HWND second = preview_window(pid, first);
  ASSERT_TRUE(second);
  EXPECT_FALSE(IsWindowEnabled(app.win));
  EXPECT_TRUE(read_file(picture) == http_get("http://" KVS_SERVICE_HOST "/thumbs/waves-pier.jpg"));
  PostMessageA(second, WM_CLOSE, 0, 0);
  EXPECT_TRUE(wait_until([&] { return IsWindowEnabled(app.win) != 0; }));

  // Without the library no preview opens and the window takes input again at once: a click on
  // Search right after the menu command searches.
  ASSERT_TRUE(wait_until([&] { return DeleteFileA((app.work() + "popup.dll").c_str()) != 0; }));
  app.click_row(evening);
  app.menu(evening, 3);
  before = requests().size();
  click(app.ctl(2));
  EXPECT_TRUE(wait_until([&] { return requests().size() > before; }, 10000));
  FindCtx c = {pid, "Preview", 0};
  EnumWindows(find_proc, (LPARAM)&c);
  EXPECT_FALSE(c.found);
  EXPECT_EQ(app.close(), 0u);
}
