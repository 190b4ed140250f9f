// The lamp simulator's protocol pieces that need no socket: lamp settings,
// command words and payload texts, the one-line description of a station
// frame, and the reassembly of a firmware image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "wire_protocol.h"

namespace lampsim {

// One simulated lamp, as given on the command line:
//   NAME:key=value,key=value,...
// keys: id, mac, lla ("auto": the interface's first link-local address),
// type (connection type), parent (0/1), version, extra, old (1: 82-byte
// records without version), announce (ms between announces while unbound;
// 0: only when told or when the station announces itself).
struct LampConfig {
  std::string name;
  uint32_t lamp_id = 0;
  std::string mac;
  std::string lla = "auto";
  uint32_t connection_type = 1;
  uint8_t parent = 0;
  std::string version = "1.4.1";
  uint32_t extra = 0;
  bool old_firmware = false;
  uint32_t announce_ms = 1000;

  LampFields fields() const;
};

// False with a reason when the text is not a lamp spec.
bool parse_lamp_spec(const std::string& text, LampConfig& out, std::string& error);

std::vector<std::string> split_words(const std::string& line);
std::string hex(const uint8_t* data, size_t size);

// "text:STRING" (the bytes of STRING) or an even number of hex digits.
std::optional<std::vector<uint8_t>> parse_payload(const std::string& text);
// A decimal or 0x-prefixed unsigned 32-bit number.
std::optional<uint32_t> parse_u32(const std::string& text);

// A lamp frame: header {type, arg, declared or real size} and the payload.
std::vector<uint8_t> lamp_frame(uint32_t type, uint32_t arg, const std::vector<uint8_t>& payload,
                                std::optional<uint32_t> declared_size = std::nullopt);

// The decoded fields of a station frame, e.g. "lamp_id=3 mode=1 rgb=0,0,0 value=0";
// empty for frames without payload. The pass phrase is shown by length only.
std::string describe_station_frame(uint32_t type, const uint8_t* payload, size_t size);

// A firmware image arriving as frame 20 (size), chunks 21, end 22.
class FirmwareImage {
 public:
  void begin(uint32_t announced_size);
  // A 4100-byte chunk payload; returns the progress in percent (0 to 100)
  // of the announced size.
  uint32_t add_chunk(const uint8_t* payload, size_t size);
  size_t size() const { return data_.size(); }
  std::string sha256_hex() const;
  bool started() const { return started_; }
  void reset();

 private:
  bool started_ = false;
  uint32_t announced_ = 0;
  std::vector<uint8_t> data_;
};

}  // namespace lampsim
