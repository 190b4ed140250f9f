// The statehub stand-in's installation text (files and `config` commands).
// Text that parses is printed on one line, as the stand-in logs it, and
// must read back to the same installation.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <google/protobuf/util/message_differencer.h>

#include "standin_text.h"
#include "statehub_standin.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  statehub::Installation installation;
  std::string error;
  if (!statehub::parse_installation(text, &installation, &error)) {
    if (error.empty()) abort();
    return 0;
  }
  statehub::Installation again;
  if (!statehub::parse_installation(statehub::one_line(installation), &again, &error)) abort();
  if (!google::protobuf::util::MessageDifferencer::Equals(again, installation)) abort();
  return 0;
}
