// A search: the request to the video-search service, the reply file, the result-file writer.
#include "app.h"
#include "phase.h"
#include "request.h"
#include "winutil.h"
#include <richedit.h>
#include <stdio.h>
#include <wininet.h>

#ifndef KVS_SERVICE_HOST
#error "KVS_SERVICE_HOST is a build setting"
#endif
#ifndef KVS_APPID
#error "KVS_APPID is a build setting"
#endif

namespace {

const DWORD kPiece = 2048;

// The reply field lays its text out as it takes it; some platforms' rich-text controls need
// seconds per MiB of one long line, so a reply beyond this size bypasses the field.
const size_t kMaxReplyFieldBytes = (size_t)1 << 20;

KvsText g_formats;  // empty between searches

// WinINet and the libraries it pulls in cost about a third of a bare program's start, so it is
// loaded at the first search, not with the program. Without it every search fetches nothing.
struct WinInet {
  decltype(&InternetOpenA) open;
  decltype(&InternetOpenUrlA) open_url;
  decltype(&InternetReadFile) read;
  decltype(&InternetCloseHandle) close;
};

const WinInet* wininet() {
  static WinInet f;
  static bool tried;
  if (!tried) {
    tried = true;
    if (HMODULE dll = LoadLibraryA("wininet.dll")) {
      f.open = (decltype(f.open))(void*)GetProcAddress(dll, "InternetOpenA");
      f.open_url = (decltype(f.open_url))(void*)GetProcAddress(dll, "InternetOpenUrlA");
      f.read = (decltype(f.read))(void*)GetProcAddress(dll, "InternetReadFile");
      f.close = (decltype(f.close))(void*)GetProcAddress(dll, "InternetCloseHandle");
    }
  }
  return f.open && f.open_url && f.read && f.close ? &f : 0;
}

// The body fetched from `address`, or as much of it as arrived (at most kMaxReplyBytes);
// failures are not reported.
void FetchUrlText(const char* address, DWORD access, KvsText& out) {
  const WinInet* inet = wininet();
  KVS_PHASE("WinINet loaded");
  if (!inet) return;
  char buf[kPiece];
  memset(buf, ' ', sizeof buf);
  HINTERNET net = inet->open("ZQ@INET", access, 0, 0, 0);
  HINTERNET url = inet->open_url(net, address, 0, 0, INTERNET_FLAG_RELOAD, 0);
  KVS_PHASE("request sent");
  for (size_t total = 0; total < kMaxReplyBytes;) {
    DWORD want = kMaxReplyBytes - total < kPiece ? (DWORD)(kMaxReplyBytes - total) : kPiece;
    DWORD got = 0;
    inet->read(url, buf, want, &got);
    if (!got) break;
    total += got;
    kvs_append_piece(out, buf, got);
  }
  inet->close(url);
  inet->close(net);
}

// The reply passes through the hidden rich-text field, which keeps it until the next search.
// The field stores line ends its own way, so what it gives back can differ from the body;
// the reply file must hold the body as served, so the body is written when they differ.
// A reply too long for the field leaves it empty and is written as it is.
//
// Wine's rich-text control removes a text slowly: replacing the previous reply took three to
// five times as long as filling an empty field. So each search gives the reply to a fresh
// field, made in the old one's place; until then the old one keeps the last reply.
const KvsText& PassThroughReplyField(const KvsText& body, KvsText& back) {
  HWND field = RenewReplyField();
  if (body.n > kMaxReplyFieldBytes) return body;
  SendMessageA(field, EM_EXLIMITTEXT, 0, 0x7ffffffe);
  KvsText text;
  text.append(body.p, body.n);
  SetWindowTextA(field, text.c_str());
  KVS_PHASE("reply field set");
  int len = GetWindowTextLengthA(field);
  if (len > 0 && back.reserve((size_t)len + 1)) {
    int n = GetWindowTextA(field, back.p, len + 1);
    back.n = n > 0 ? (size_t)n : 0;
  }
  return back.equals(body.p, body.n) ? back : body;
}

}  // namespace

void RunSearch() {
  KVS_PHASE("search");
  for (int i = 0; i < kFormatBoxes; ++i)
    if (IsDlgButtonChecked(g_main, kFirstFormatBox + i) == BST_CHECKED)
      g_formats.append(kFormatParams[i]);

  HWND q = control(kQueryField);
  KvsText query;
  int qlen = GetWindowTextLengthA(q);
  if (qlen > 0 && query.reserve((size_t)qlen + 1)) {
    int n = GetWindowTextA(q, query.p, qlen + 1);
    query.n = n > 0 ? (size_t)n : 0;
  }
  KvsText prefix, address;
  kvs_request_prefix(prefix, KVS_SERVICE_HOST, KVS_APPID);
  kvs_request_address(address, prefix.c_str(), query.c_str(), g_formats.c_str());

  KvsText body, back;
  FetchUrlText(address.c_str(), INTERNET_OPEN_TYPE_DIRECT, body);
  KVS_PHASE("reply read");
  const KvsText& reply = PassThroughReplyField(body, back);
  KVS_PHASE("reply field");

  char path[MAX_PATH];
  snprintf(path, sizeof path, "%s\\searchresults.xml", g_work);
  WriteWholeFile(path, reply.p, (DWORD)reply.n);
  KVS_PHASE("reply file written");
  g_formats.clear();

  snprintf(path, sizeof path, "%s\\qtxp.exe", g_work);
  KvsStart writer = {path, 0, g_work, SW_SHOWNORMAL, true, false};
#ifdef KVS_PHASES
  writer.started = [] { KVS_PHASE("writer started"); };
#endif
  kvs_start(writer);
  KVS_PHASE("writer ended");
}
