#include "key_store.h"

#include "board_root.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

constexpr size_t kMaxNameLength = 31;

// The name comes from a command line: only a plain file name of our own
// alphabet may reach the file system.
bool valid_name(const char* name) {
  if (name == nullptr) return false;
  const size_t length = strnlen(name, kMaxNameLength + 1);
  if (length == 0 || length > kMaxNameLength) return false;
  for (size_t i = 0; i < length; ++i) {
    const char c = name[i];
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

std::string store_dir() { return board_path(KEY_DATA_DIR); }

bool write_all(int fd, const char* data, size_t length) {
  while (length > 0) {
    const ssize_t n = write(fd, data, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

bool sync_dir(const std::string& dir) {
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = fsync(fd) == 0;
  close(fd);
  return ok;
}

}  // namespace

extern "C" int key_data_read(const char* name, char* buffer, int size, int* length) {
  if (!valid_name(name) || buffer == nullptr || size <= 0 || length == nullptr) return -1;
  const std::string path = store_dir() + "/" + name;
  // A key is a file of the store itself: a link there is not followed, and a
  // terminal there must not become ours.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY);
  if (fd < 0) return -1;
  struct stat st;
  // Only a plain file is a value: a FIFO or device there must not block or
  // feed us.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -1;
  }
  int filled = 0;
  while (filled < size) {
    const ssize_t n = read(fd, buffer + filled, static_cast<size_t>(size - filled));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return -1;
    }
    if (n == 0) break;
    filled += static_cast<int>(n);
  }
  close(fd);
  *length = filled;
  return 0;
}

extern "C" int key_data_write(const char* name, const char* data, int length) {
  if (!valid_name(name) || length < 0 || length > KEY_DATA_MAX || (data == nullptr && length > 0)) return -1;
  const std::string dir = store_dir();
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return -1;

  // The new value goes into a file of its own beside the key and replaces it
  // in one rename; the leading dot keeps it out of the key names.
  std::string temp = dir + "/." + name + ".XXXXXX";
  const int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return -1;
  bool ok = write_all(fd, data, static_cast<size_t>(length)) && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  const std::string path = dir + "/" + name;
  if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
    unlink(temp.c_str());
    return -1;
  }
  // The rename itself reaches the disk only with the folder.
  return sync_dir(dir) ? 0 : -1;
}
