#include "whole_fetch.h"

#include <windows.h>
#include <urlmon.h>
#include <stdio.h>
#include <string.h>

namespace {

// Keeps the byte count that the server announced. URLDownloadToFile answers success for a body
// the server cut short, so the count is the only sign of it.
struct ProgressCount : IBindStatusCallback {
  ULONG announced = 0;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IBindStatusCallback)) {
      *out = static_cast<IBindStatusCallback*>(this);
      return S_OK;
    }
    *out = 0;
    return E_NOINTERFACE;
  }
  // Lives on the caller's stack for the whole synchronous call.
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE OnStartBinding(DWORD, IBinding*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetPriority(LONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OnLowResource(DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnProgress(ULONG, ULONG max, ULONG, LPCWSTR) override {
    if (max) announced = max;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnStopBinding(HRESULT, LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetBindInfo(DWORD*, BINDINFO*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnDataAvailable(DWORD, DWORD, FORMATETC*, STGMEDIUM*) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnObjectAvailable(REFIID, IUnknown*) override { return S_OK; }
};

// The size of a file, or -1 when it cannot be opened.
LONGLONG file_size(const char* path) {
  WIN32_FILE_ATTRIBUTE_DATA a;
  if (!GetFileAttributesExA(path, GetFileExInfoStandard, &a)) return -1;
  return ((LONGLONG)a.nFileSizeHigh << 32) | a.nFileSizeLow;
}

}  // namespace

bool kvs_fetch_whole(const char* address, const char* target) {
  // The fresh file goes into the target's own folder, so that it replaces the target by a
  // rename on the same disk.
  char folder[MAX_PATH], fresh[MAX_PATH];
  const char* slash = strrchr(target, '\\');
  size_t len = slash ? (size_t)(slash - target) : 0;
  if (len >= sizeof folder) return false;
  if (len) memcpy(folder, target, len);
  else folder[len++] = '.';
  folder[len] = 0;
  if (!GetTempFileNameA(folder, "kvs", 0, fresh)) return false;

  ProgressCount count;
  HRESULT hr = URLDownloadToFileA(0, address, fresh, 0, &count);
  LONGLONG size = file_size(fresh);
  // At least the announced count: a body sent compressed unpacks to more than was announced.
  bool whole = SUCCEEDED(hr) && size >= 0 && size >= (LONGLONG)count.announced;
  if (whole && MoveFileExA(fresh, target, MOVEFILE_REPLACE_EXISTING)) return true;
  DeleteFileA(fresh);
  return false;
}
