// The native half of the runtime, for the unit tests, the fuzzer and the benchmark. File errors
// are reported as the Windows codes of the same conditions so the messages read alike.
#include <errno.h>
#include <fcntl.h>
#include <glob.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "runtime.h"

// calloc supplies the promised zero fill. A request for 0 bytes still asks for one, so a null
// result means failure.
void* xl_alloc(size_t size) { return calloc(1, size ? size : 1); }

void xl_free(void* p) { free(p); }

// Splits ENOENT: with the parent folder present the file itself is missing (2), otherwise the path
// is (3). For ".../no/such/f.lst" with no folder "no", this gives 3, which xl_error_number turns
// into 76. A name with no slash, or a failed allocation, counts as present.
static bool parent_folder_exists(const char* name) {
  const char* slash = strrchr(name, '/');
  if (!slash) return true;
  size_t n = slash - name;
  char* dir = static_cast<char*>(malloc(n + 2));
  if (!dir) return true;
  memcpy(dir, name, n);
  // For "/f" the slash is at 0, so dir becomes "/" rather than an empty string.
  dir[n ? n : 1] = 0;
  if (!n) dir[0] = '/';
  struct stat st;
  bool ok = stat(dir, &st) == 0 && S_ISDIR(st.st_mode);
  free(dir);
  return ok;
}

static uint32_t windows_code(int e, const char* name) {
  switch (e) {
    case ENOENT: return parent_folder_exists(name) ? 2 : 3;
    case ENOTDIR: return 3;
    case EMFILE: case ENFILE: return 4;
    case EACCES: case EPERM: case EISDIR: return 5;
    case EROFS: return 19;
    case ETXTBSY: return 32;
    case ENOMEM: return 8;
    case EEXIST: return 80;
    case ENOSPC: return 112;
    case EIO: return 30;
    default: return 1;
  }
}

static bool is_plain_file(const char* name) {
  struct stat st;
  return stat(name, &st) == 0 && !S_ISDIR(st.st_mode);
}

bool xl_file_exists(const char* name) {
  if (!name || !*name) return false;
  // Only names with * or ? go through glob. Either way a directory never counts, as folders are
  // skipped on Windows.
  if (!strpbrk(name, "*?")) return is_plain_file(name);
  glob_t g;
  bool found = false;
  if (glob(name, GLOB_NOSORT | GLOB_NOESCAPE, 0, &g) == 0) {
    for (size_t i = 0; i < g.gl_pathc && !found; i++) found = is_plain_file(g.gl_pathv[i]);
  }
  globfree(&g);
  return found;
}

bool xl_read_file(const char* name, char** data, size_t* size, uint32_t* error) {
  *data = 0;
  *size = 0;
  int fd = open(name, O_RDONLY);
  if (fd < 0) {
    *error = windows_code(errno, name);
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    *error = 5;
    close(fd);
    return false;
  }
  size_t len = static_cast<size_t>(st.st_size);
  // An empty file succeeds with no buffer and size 0.
  if (len == 0) {
    close(fd);
    return true;
  }
  char* buf = static_cast<char*>(xl_alloc(len + 1));
  if (!buf) {
    *error = 8;
    close(fd);
    return false;
  }
  size_t total = 0;
  while (total < len) {
    ssize_t got = read(fd, buf + total, len - total);
    if (got < 0) {
      if (errno == EINTR) continue;
      *error = windows_code(errno, name);
      close(fd);
      xl_free(buf);
      return false;
    }
    // A file that shrank yields the bytes read so far.
    if (got == 0) break;
    total += got;
  }
  close(fd);
  *data = buf;
  *size = total;
  return true;
}

void* xl_file_create(const char* name, uint32_t* error) {
  // O_EXCL makes an existing name fail with EEXIST, so creation never replaces a file.
  int fd = open(name, O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (fd < 0) {
    *error = windows_code(errno, name);
    return 0;
  }
  return reinterpret_cast<void*>(static_cast<intptr_t>(fd) + 1);  // never 0
}

bool xl_file_write(void* file, const void* data, size_t n) {
  int fd = static_cast<int>(reinterpret_cast<intptr_t>(file) - 1);
  const char* p = static_cast<const char*>(data);
  while (n) {
    ssize_t done = write(fd, p, n);
    if (done < 0 && errno == EINTR) continue;
    // A write of 0 bytes counts as failure, so the loop cannot spin.
    if (done <= 0) return false;
    p += done;
    n -= done;
  }
  return true;
}

void xl_file_close(void* file) { close(static_cast<int>(reinterpret_cast<intptr_t>(file) - 1)); }

bool xl_file_delete(const char* name) { return unlink(name) == 0; }
