// Protobuf text format as the stand-in reads and logs it.
#pragma once

#include <string>

#include <google/protobuf/message.h>

namespace statehub {

// `m` in text format on one line, without a trailing space.
std::string one_line(const google::protobuf::Message& m);

// Parses `text` into `out` (cleared first). On failure returns false and
// sets `error` to the first problem, as "line L, column C: what".
bool parse_text(const std::string& text, google::protobuf::Message* out, std::string* error);

}  // namespace statehub
