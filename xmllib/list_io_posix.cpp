// The native build (tests, fuzzing, benchmarks): POSIX files, errors mapped to the Windows codes.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "list_io.h"

// Maps errno onto the Windows code of the same condition, so xl_error_number gives the same
// numbers on both builds; anything unlisted becomes 1.
static uint32_t platform_code(int e) {
  switch (e) {
    case ENOENT: return 2;
    case ENOTDIR: return 3;
    case EMFILE: case ENFILE: return 4;
    case EACCES: case EPERM: case EISDIR: return 5;
    case EROFS: return 19;
    case ENOMEM: return 8;
    case EEXIST: return 80;
    case ENOSPC: return 112;
    case EIO: return 30;
    default: return 1;
  }
}

// The ListFile is the descriptor plus one, so descriptor 0 never becomes a null ListFile, which
// callers read as failure; fd_of subtracts the one again.
static ListFile* from_fd(int fd, uint32_t* error) {
  if (fd < 0) {
    *error = platform_code(errno);
    return nullptr;
  }
  return (ListFile*)(intptr_t)(fd + 1);
}

static int fd_of(ListFile* f) { return (int)(intptr_t)f - 1; }

ListFile* list_file_open_read(const char* name, uint32_t* error) {
  return from_fd(open(name, O_RDONLY), error);
}

bool list_file_size(ListFile* f, uint64_t* size, uint32_t* error) {
  struct stat st;
  if (fstat(fd_of(f), &st) != 0) {
    *error = platform_code(errno);
    return false;
  }
  // A directory can be opened for reading here, so it is given EISDIR's code instead.
  if (S_ISDIR(st.st_mode)) {
    *error = 5;
    return false;
  }
  *size = (uint64_t)st.st_size;
  return true;
}

bool list_file_read(ListFile* f, void* buf, size_t n, size_t* got, uint32_t* error) {
  ssize_t r;
  // Retries a read cut short by a signal; at end of file *got is set to 0.
  do r = read(fd_of(f), buf, n); while (r < 0 && errno == EINTR);
  if (r < 0) {
    *error = platform_code(errno);
    return false;
  }
  *got = (size_t)r;
  return true;
}

void list_file_close(ListFile* f) { close(fd_of(f)); }
