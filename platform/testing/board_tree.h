// Test support: a throw-away board file tree.
//
// Creates a fresh directory under /tmp and points BOARD_ROOT at it for the
// life of the object, so that code opening fixed board paths ("/proc/stat",
// "/dev/...") finds the plain files a test puts there. The previous value of
// BOARD_ROOT is restored and the tree removed on destruction.
#pragma once

#include <string>

class BoardTree {
 public:
  BoardTree();
  ~BoardTree();
  BoardTree(const BoardTree&) = delete;
  BoardTree& operator=(const BoardTree&) = delete;

  // Host path of the board path `board_abs` ("/proc/stat" -> "<root>/proc/stat").
  std::string path(const std::string& board_abs) const;
  const std::string& root() const { return root_; }

  // Writes `content` to the board path, creating parent folders; returns the host path.
  std::string write(const std::string& board_abs, const std::string& content, int mode = 0644) const;
  // Whole content of the board path; empty when it cannot be read.
  std::string read(const std::string& board_abs) const;
  bool exists(const std::string& board_abs) const;
  void remove(const std::string& board_abs) const;
  // Creates a FIFO at the board path (parents included); returns the host path.
  std::string make_fifo(const std::string& board_abs) const;
  // Creates the parent folders of a board path.
  void make_parents(const std::string& board_abs) const;

 private:
  std::string root_;
  std::string old_root_;
  bool had_old_root_ = false;
};
