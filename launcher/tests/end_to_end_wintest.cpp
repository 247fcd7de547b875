// One run of the shipped executable as a user would do it, against the local video-search
// service: English from the dialog, a search, the rows, a download into a chosen file, a
// preview, close; afterwards the temporary folder holds nothing of the run.
// Arguments: the launcher (Unix or Windows path).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wintest_gtest.h"
#include "wintest_http.h"

using namespace kvs_test;

namespace {

std::string g_launcher;
const char kAppTitle[] = " KorvaneVideoSearch v1.4";
enum { kQuery = 0, kList = 1 };

// Right-clicks the first row of the result list and picks item `item` of the result menu
// (1 Open, 2 Download, 3 Preview) with the mouse.
void row_menu(HWND list, int item) {
  RECT row = list_row_rect(list, 0);
  ASSERT_TRUE(begin_input(GetAncestor(list, GA_ROOT))) << input_state();
  click_at(row.left + 40, (row.top + row.bottom) / 2, true);
  ASSERT_TRUE(choose_popup_item(item, 3)) << "no result menu";
}

}  // namespace

// After a failure nothing of the run may stay: it would hold the test's output open.
struct KillLeftovers {
  Process* launcher;
  ~KillLeftovers() {
    if (launcher->wait(0) == STILL_ACTIVE) launcher->kill();
    for (const char* t : {kAppTitle, "KorvaneVideoSearch v1.4", "Save as", "Preview"})
      kill_titled(t);
  }
};

TEST(EndToEnd, SearchDownloadPreviewAndNothingLeft) {
  std::string root = fresh_dir("launcher_e2e");
  std::string temp = root + "\\tmp", exe = root + "\\KorvaneVideoSearch.exe";
  CreateDirectoryA(temp.c_str(), 0);
  ASSERT_TRUE(CopyFileA(g_launcher.c_str(), exe.c_str(), FALSE));
  Process launcher;
  KillLeftovers guard = {&launcher};
  std::vector<char> env = env_with({{"TEMP", temp}, {"TMP", temp}});
  start(launcher, "\"" + exe + "\"", root.c_str(), env.data());
  ASSERT_TRUE(launcher.started);

  HWND dialog = wait_window(launcher.pi.dwProcessId, "KorvaneVideoSearch v1.4");
  ASSERT_TRUE(dialog != 0);
  click(GetDlgItem(dialog, 1));  // "English"
  HWND app = wait_top(0, kAppTitle);
  ASSERT_TRUE(app != 0);
  HWND list = GetDlgItem(app, kList);

  // A search typed into the query field and sent with Enter.
  ASSERT_TRUE(begin_input(app)) << input_state();
  click(GetDlgItem(app, kQuery));
  type_text("harbour");
  ASSERT_TRUE(press_until(VK_RETURN, [&] { return SendMessageA(list, LVM_GETITEMCOUNT, 0, 0) > 0; }));
  // Every hit of the service's reply becomes a row.
  std::string reply = http_get("http://" KVS_SERVICE_HOST "/VideoSearchService/V1/videoSearch?appid="
                            KVS_APPID "&query=harbour&results=50");
  size_t hits = 0;
  for (size_t at = 0; (at = reply.find("<ClickUrl>", at)) != std::string::npos; ++at) ++hits;
  ASSERT_GT(hits, 0u);
  ASSERT_TRUE(wait_until([&] { return (size_t)SendMessageA(list, LVM_GETITEMCOUNT, 0, 0) == hits; }));
  std::vector<std::vector<std::string>> rows = list_rows(list, 2);
  ASSERT_EQ(rows.size(), hits);
  std::string first = rows[0][0];
  std::string clip = http_get("http://" KVS_SERVICE_HOST "/videos/" + first);
  ASSERT_FALSE(clip.empty()) << first;
  ASSERT_NE(first.rfind('.'), std::string::npos) << first;

  // Download: the helper's save dialog, a file name typed in, the clip fetched into it.
  row_menu(list, 2);  // "Download"
  HWND save = wait_top("#32770", "Save as");
  ASSERT_TRUE(save != 0);
  DWORD helper_pid = 0;
  GetWindowThreadProcessId(save, &helper_pid);
  HANDLE helper = OpenProcess(SYNCHRONIZE, FALSE, helper_pid);
  // The helper appends the hit's extension to the chosen name.
  std::string typed = root + "\\saved clip";
  std::string target = typed + first.substr(first.rfind('.'));
  ASSERT_TRUE(begin_input(save)) << input_state();
  answer_save_dialog(save, typed);
  EXPECT_TRUE(wait_until([&] { return read_file(target) == clip; }, 20000))
      << read_file(target).size() << " bytes of " << clip.size();
  if (helper) {
    EXPECT_EQ(WaitForSingleObject(helper, 20000), WAIT_OBJECT_0);
    CloseHandle(helper);
  }

  // Preview: the thumbnail window, closed again.
  row_menu(list, 3);  // "Preview"
  HWND preview = wait_top(0, "Preview");
  ASSERT_TRUE(preview != 0);
  PostMessageA(preview, WM_CLOSE, 0, 0);
  ASSERT_TRUE(wait_until([&] { return !IsWindow(preview); }, 10000));

  PostMessageA(app, WM_SYSCOMMAND, SC_CLOSE, 0);
  EXPECT_EQ(launcher.wait(30000), 0u);
  EXPECT_TRUE(wait_until([&] { return folder_entries(temp).empty(); }, 5000));
  for (const std::string& n : folder_entries(temp)) ADD_FAILURE() << "left in TEMP: " << n;

  DeleteFileA(target.c_str());
  DeleteFileA(exe.c_str());
  RemoveDirectoryA(temp.c_str());
  RemoveDirectoryA(root.c_str());
}

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (argc < 2) {
    fprintf(stderr, "usage: launcher_end_to_end_wintest LAUNCHER\n");
    return 2;
  }
  g_launcher = host_path(argv[1]);
  return RUN_ALL_TESTS();
}
