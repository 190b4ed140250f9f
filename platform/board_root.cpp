/*
 * Places absolute paths under the directory named by BOARD_ROOT; an unset or empty BOARD_ROOT, or
 * a relative path, leaves the path unchanged. board_path_buf writes the same result into a
 * caller's buffer for C code and sets errno on failure.
 */
#include "board_root.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

const char* root_prefix() {
  const char* root = std::getenv("BOARD_ROOT");
  if (root == nullptr || root[0] == '\0') return nullptr;
  return root;
}

}  // namespace

std::string board_path(const char* path) {
  if (path == nullptr) return std::string();
  const char* root = root_prefix();
  if (root == nullptr || path[0] != '/') return std::string(path);
  std::string out(root);
  // "/tmp/root/" + "/etc" must not become "/tmp/root//etc".
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  // With BOARD_ROOT "/tmp/root/", the path "/etc/x" becomes "/tmp/root/etc/x".
  out += path;
  return out;
}

extern "C" char* board_path_buf(const char* path, char* buf, size_t size) {
  if (path == nullptr || buf == nullptr || size == 0) {
    errno = EINVAL;
    return nullptr;
  }
  const std::string resolved = board_path(path);
  // The buffer must also hold the terminating NUL: a 10-character result needs a size of at least
  // 11.
  if (resolved.size() + 1 > size) {
    errno = ENAMETOOLONG;
    return nullptr;
  }
  std::memcpy(buf, resolved.c_str(), resolved.size() + 1);
  return buf;
}
