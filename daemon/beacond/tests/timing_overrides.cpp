/*
 * Reads a comma-separated list of name=milliseconds entries and writes each value into the
 * matching field of the shared timing() record. Names are resolved through a table that pairs each
 * name with a pointer to a member of Timing, so one loop serves every field. Entries are applied
 * one at a time and in order; the first bad entry stops the run, and the entries applied before it
 * stay in place.
 */
#include "timing_overrides.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "timing.h"

namespace {

// A pointer to a member lets the loop write to any listed field of whatever Timing object timing()
// returns.
struct Field {
  const char* name;
  Timing::ms Timing::*member;
};

const Field kFields[] = {
    {"connect_slice", &Timing::connect_slice},
    {"reconnect_pass", &Timing::reconnect_pass},
    {"resubscribe_guard", &Timing::resubscribe_guard},
    {"bind_record_wait", &Timing::bind_record_wait},
    {"bind_version_window", &Timing::bind_version_window},
    {"frame_header_wait", &Timing::frame_header_wait},
    {"frame_payload_wait", &Timing::frame_payload_wait},
    {"frame_pause", &Timing::frame_pause},
    {"ping_interval", &Timing::ping_interval},
    {"lamp_send_deadline", &Timing::lamp_send_deadline},
    {"resync_ready_deadline", &Timing::resync_ready_deadline},
    {"ready_commander_deadline", &Timing::ready_commander_deadline},
    {"listen_retry", &Timing::listen_retry},
    {"accept_error_pause", &Timing::accept_error_pause},
    {"watch_interval", &Timing::watch_interval},
    {"discovery_retry", &Timing::discovery_retry},
    {"discovery_receive_timeout", &Timing::discovery_receive_timeout},
    {"config_refetch_deadline", &Timing::config_refetch_deadline},
    {"luminous_states_deadline", &Timing::luminous_states_deadline},
};

}  // namespace

bool apply_timing_overrides(const std::string& list, std::string* error) {
  std::istringstream entries(list);
  std::string entry;
  while (std::getline(entries, entry, ',')) {
    // Skips the empty pieces left by ",," or by a trailing comma.
    if (entry.empty()) continue;
    const size_t equals = entry.find('=');
    const std::string name = entry.substr(0, equals);
    const Field* field = nullptr;
    for (const Field& f : kFields) {
      if (name == f.name) field = &f;
    }
    // An entry with no '=' gets an empty value, which strtoll cannot parse, so end equals value
    // and the entry is rejected.
    const char* value = equals == std::string::npos ? "" : entry.c_str() + equals + 1;
    char* end = nullptr;
    errno = 0;
    const long long ms = std::strtoll(value, &end, 10);
    // Rejects an unknown name, an empty value, trailing text ("20ms"), an out-of-range value
    // (errno ERANGE) and negative numbers. "listen_retry=20" passes every check and sets 20 ms.
    if (field == nullptr || end == value || *end != '\0' || errno != 0 || ms < 0) {
      *error = "bad entry \"" + entry + "\"";
      return false;
    }
    timing().*(field->member) = Timing::ms(ms);
  }
  return true;
}
