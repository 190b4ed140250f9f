// Puts a real TrueType font where the kit looks for it, in a board tree.
#pragma once

#include "board_tree.h"

#include <unistd.h>

inline bool install_test_font(const BoardTree& tree) {
  const char* const board = "/usr/local/fonts/default.ttf";
  tree.make_parents(board);
  return symlink("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", tree.path(board).c_str()) == 0;
}
