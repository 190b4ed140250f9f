// Small helpers shared by the Commander's source files.
#pragma once

#include "result.h"

// The code and message of `r`, without its value.
template <typename T>
Result<> without_value(const Result<T>& r) {
  Result<> plain;
  plain.code = r.code;
  plain.message = r.message;
  return plain;
}
