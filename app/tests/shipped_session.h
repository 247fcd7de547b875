// The shipped launcher run as a user runs it, for the drivers that go through whole sessions:
// a copy started from a fresh folder with its own TEMP, English chosen in the language dialog,
// and a recorder standing in as the web browser (the prefix's handler of web addresses).
#pragma once
#include <memory>

#include "wintest.h"

namespace kvs_test {

struct ShippedSession {
  static constexpr const char* kAppTitle = " KorvaneVideoSearch v1.4";
  std::string root, temp, rec, exe, browser;  // temp: the TEMP the programs see (no backslash)
  Process launcher;
  std::unique_ptr<ShellHandlerOverride> handler;
  HWND app = 0;

  // Starts LAUNCHER (a host path) with RECORDER as the browser; "" when the search window is
  // up, else what went wrong.
  std::string start(const char* tag, const std::string& launcher_path, const std::string& recorder_path) {
    root = fresh_dir(tag);
    temp = root + "\\tmp";
    rec = root + "\\rec";
    CreateDirectoryA(temp.c_str(), 0);
    CreateDirectoryA(rec.c_str(), 0);
    browser = rec + "\\browser.exe";
    exe = root + "\\KorvaneVideoSearch.exe";
    if (!CopyFileA(host_path(recorder_path).c_str(), browser.c_str(), FALSE) ||
        !CopyFileA(host_path(launcher_path).c_str(), exe.c_str(), FALSE))
      return "cannot copy the programs";
    handler.reset(new ShellHandlerOverride("\"" + browser + "\" \"%1\""));
    std::vector<char> env = env_with({{"TEMP", temp}, {"TMP", temp}, {"KVS_RECORD_TO", rec}});
    kvs_test::start(launcher, "\"" + exe + "\"", root.c_str(), env.data());
    HWND dialog = launcher.started ? wait_window(launcher.pi.dwProcessId, "KorvaneVideoSearch v1.4", 60000) : 0;
    if (!dialog) return "the language dialog did not appear";
    HWND english = GetDlgItem(dialog, 1);
    if (control_text(english) != "English") english = GetDlgItem(dialog, 2);
    click(english);
    app = wait_top(0, kAppTitle, 60000);
    return app ? "" : "the search window did not appear";
  }

  // The addresses the browser stand-in has been given, in order.
  std::vector<std::string> browsed() const {
    std::vector<std::string> out;
    std::string text = read_file(rec + "\\browser.txt"), line;
    for (char c : text) {
      if (c != '\n') {
        if (c != '\r') line += c;
        continue;
      }
      // "<program>" "<address>"|<directory>
      size_t end = line.rfind('|'), q2 = line.rfind('"', end), q1 = line.rfind('"', q2 - 1);
      out.push_back(q1 < q2 && q2 != std::string::npos ? line.substr(q1 + 1, q2 - q1 - 1) : line);
      line.clear();
    }
    return out;
  }

  // The close box; the launcher's exit code (STILL_ACTIVE when it did not end).
  DWORD close() {
    PostMessageA(app, WM_SYSCOMMAND, SC_CLOSE, 0);
    DWORD code = launcher.wait(30000);
    if (code == STILL_ACTIVE) launcher.kill();
    return code;
  }

  // Removes the run's folder with the programs and records in it; the browser handler is put
  // back first.
  void remove() {
    handler.reset();
    for (const std::string& f : {browser, rec + "\\browser.txt", exe}) DeleteFileA(f.c_str());
    for (const std::string& f : {temp, rec, root}) RemoveDirectoryA(f.c_str());
  }
};

}  // namespace kvs_test
