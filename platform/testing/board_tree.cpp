/*
 * Builds a throw-away board tree under /tmp and points BOARD_ROOT at it for the object's lifetime,
 * restoring any earlier value on destruction. Each helper maps a board path to a host path by
 * plain concatenation with the root, then creates, reads, checks or removes what is there.
 */
#include "board_tree.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

BoardTree::BoardTree() {
  char tmpl[] = "/tmp/board_tree.XXXXXX";
  if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = tmpl;
  // Saves any earlier BOARD_ROOT, whether set by an enclosing tree or by the environment, so the
  // destructor can put it back.
  const char* old = getenv("BOARD_ROOT");
  had_old_root_ = old != nullptr;
  if (had_old_root_) old_root_ = old;
  setenv("BOARD_ROOT", root_.c_str(), 1);
}

BoardTree::~BoardTree() {
  if (had_old_root_) setenv("BOARD_ROOT", old_root_.c_str(), 1);
  else unsetenv("BOARD_ROOT");
  std::error_code ec;
  // The error_code form keeps the destructor from throwing when removal fails.
  fs::remove_all(root_, ec);
}

// `board_abs` must begin with '/'; "/dev/fb0" becomes "<root>/dev/fb0".
std::string BoardTree::path(const std::string& board_abs) const { return root_ + board_abs; }

void BoardTree::make_parents(const std::string& board_abs) const {
  fs::create_directories(fs::path(path(board_abs)).parent_path());
}

std::string BoardTree::write(const std::string& board_abs, const std::string& content, int mode) const {
  make_parents(board_abs);
  const std::string host = path(board_abs);
  {
    std::ofstream out(host, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + host);
    out << content;
  }
  // The file is first created under the umask; chmod then sets `mode` exactly, also when the file
  // already existed.
  chmod(host.c_str(), static_cast<mode_t>(mode));
  return host;
}

std::string BoardTree::read(const std::string& board_abs) const {
  std::ifstream in(path(board_abs), std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

bool BoardTree::exists(const std::string& board_abs) const {
  struct stat st;
  // lstat, so a dangling link or a FIFO still counts as present.
  return lstat(path(board_abs).c_str(), &st) == 0;
}

void BoardTree::remove(const std::string& board_abs) const {
  std::error_code ec;
  fs::remove_all(path(board_abs), ec);
}

std::string BoardTree::make_fifo(const std::string& board_abs) const {
  make_parents(board_abs);
  const std::string host = path(board_abs);
  // An entry already at the path is accepted as it is.
  if (mkfifo(host.c_str(), 0600) != 0 && errno != EEXIST) throw std::runtime_error("mkfifo failed");
  return host;
}
