// Fixed board paths, optionally re-rooted for tests and the demo.
//
// Programs keep every absolute path exactly as the board has it. When the
// environment variable BOARD_ROOT is set (tests and the demo only; never on
// the board), the path is looked up below that directory instead.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
#include <string>

// Returns `path` prefixed with $BOARD_ROOT when it is set and non-empty and
// `path` is absolute; `path` unchanged otherwise.
std::string board_path(const char* path);

extern "C" {
#endif

// C-style form for the test suite: writes the resolved path into `buf`.
// Returns `buf`, or NULL (errno = ENAMETOOLONG) when it does not fit.
char* board_path_buf(const char* path, char* buf, size_t size);

#ifdef __cplusplus
}
#endif
