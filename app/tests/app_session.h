// Runs one copy of the search application for a test: its own temporary folder, its window,
// and a close as the user does it.
#pragma once
#include "wintest_gtest.h"

namespace kvs_test {

inline std::string built(const std::string& rel) { return host_path(std::string(KVS_TEST_BIN) + "/" + rel); }

struct AppSession {
  Process proc;
  std::string temp;  // the TEMP and TMP the application sees, with trailing backslash
  HWND win = 0;

  // Starts <lang>/search.exe with TEMP and TMP pointing at `temp_dir` and waits for the window.
  bool launch(const char* lang, const std::string& temp_dir,
              std::vector<std::pair<std::string, std::string>> env = {}) {
    start_only(lang, temp_dir, env);
    if (!proc.started) return false;
    win = wait_window(proc.pi.dwProcessId, " KorvaneVideoSearch v1.4");
    // The window shows before its start-up has given the keyboard focus to the query field:
    // a key sent earlier would reach no control.
    if (win && !begin_input(win)) ADD_FAILURE() << "the window never got the keyboard: " << input_state();
    return win != 0;
  }
  void start_only(const char* lang, const std::string& temp_dir,
                  std::vector<std::pair<std::string, std::string>> env = {}) {
    temp = temp_dir + "\\";
    env.push_back({"TEMP", temp_dir});
    env.push_back({"TMP", temp_dir});
    std::vector<char> block = env_with(env);
    start(proc, "\"" + built(std::string(lang) + "/search.exe") + "\"", 0, block.data());
  }
  HWND ctl(int id) const { return GetDlgItem(win, id); }

  // The close box's command; returns the exit code once the process has ended.
  DWORD close() {
    PostMessageA(win, WM_SYSCOMMAND, SC_CLOSE, 0);
    return proc.wait(20000);
  }
  ~AppSession() {
    if (proc.started && proc.wait(0) == STILL_ACTIVE) proc.kill();
  }
};

}  // namespace kvs_test
