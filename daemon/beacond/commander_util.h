// Small helpers shared by the Commander's source files.
#pragma once

#include "qx7/v1/qx7.pb.h"
#include "result.h"

// The code and message of `r`, without its value.
template <typename T>
Result<> without_value(const Result<T>& r) {
  Result<> plain;
  plain.code = r.code;
  plain.message = r.message;
  return plain;
}

// ERR "Error unregistering device: %s" for a failed unregistration, unless
// its report was ended by shutdown.
void log_unregister_failure(const Result<>& gone);

inline Result<> no_config_reader() { return Result<>::error(FAILURE, "no config reader"); }

// Mode 1, value 0, black; sent as frame 28 (a wireless slot 01 00 00).
inline qx7::LuminousPattern off_pattern() {
  qx7::LuminousPattern pattern;
  qx7::SimpleLuminousPattern* simple = pattern.mutable_simple();
  simple->set_mode(1);
  simple->set_value(0);
  simple->mutable_color()->set_red(0);
  simple->mutable_color()->set_green(0);
  simple->mutable_color()->set_blue(0);
  return pattern;
}
