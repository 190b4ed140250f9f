/*
 * Holds the simulator's protocol pieces that need no socket. parse_lamp_spec turns one
 * command-line spec into a LampConfig, and its fields() feeds the records a lamp sends. Command
 * words and payload texts are parsed into numbers and bytes, and lamp_frame joins a header with a
 * payload. Station frames are rendered as one line of text. FirmwareImage collects chunk data
 * between begin (or the first chunk) and reset, reports progress against the announced size, and
 * hashes what it holds.
 */
#include "sim_frames.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "lamp_payloads.h"
#include "wire_bytes.h"

namespace lampsim {

LampFields LampConfig::fields() const {
  LampFields f;
  f.extra = extra;
  f.lamp_id = lamp_id;
  f.lamp_lla = lla;
  f.mac = mac;
  f.connection_type = connection_type;
  f.parent = parent;
  // An old-firmware lamp reports an empty version, whatever version was configured.
  f.firmware_version = old_firmware ? "" : version;
  return f;
}

std::optional<uint32_t> parse_u32(const std::string& text) {
  // Base 0 below accepts decimal, 0x hex and leading-0 octal, so "010" parses as 8; a sign is
  // refused here instead of being left to strtoull.
  if (text.empty() || text[0] == '-' || text[0] == '+') return std::nullopt;
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  // end must reach the terminator, so "12x" fails; values above 0xFFFFFFFF fail even though
  // unsigned long long holds them.
  if (errno != 0 || *end != '\0' || v > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<uint32_t>(v);
}

bool parse_lamp_spec(const std::string& text, LampConfig& out, std::string& error) {
  size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0) {
    error = "expected NAME:key=value,...";
    return false;
  }
  LampConfig c;
  c.name = text.substr(0, colon);
  // '*' is refused because commands use it to address every lamp.
  if (c.name == "*" || c.name.find_first_of(" \t") != std::string::npos) {
    error = "bad lamp name '" + c.name + "'";
    return false;
  }
  std::stringstream items(text.substr(colon + 1));
  std::string item;
  // An empty item between two commas has no '=' and fails, while a single trailing comma yields no
  // item and is accepted; a repeated key keeps its last value.
  while (std::getline(items, item, ',')) {
    size_t eq = item.find('=');
    if (eq == std::string::npos) {
      error = "expected key=value, got '" + item + "'";
      return false;
    }
    std::string key = item.substr(0, eq), value = item.substr(eq + 1);
    auto number = [&](uint32_t& into) {
      auto v = parse_u32(value);
      if (v) into = *v;
      return v.has_value();
    };
    uint32_t flag = 0;
    bool ok = true;
    if (key == "id") ok = number(c.lamp_id);
    else if (key == "mac") c.mac = value;
    else if (key == "lla") c.lla = value;
    else if (key == "type") ok = number(c.connection_type);
    else if (key == "parent") {
      // flag is stored even when out of range, but the parse then fails and out is left untouched.
      ok = number(flag) && flag <= 1;
      c.parent = static_cast<uint8_t>(flag);
    }
    else if (key == "version") c.version = value;
    else if (key == "extra") ok = number(c.extra);
    else if (key == "old") {
      ok = number(flag) && flag <= 1;
      c.old_firmware = flag == 1;
    }
    else if (key == "announce") ok = number(c.announce_ms);
    else {
      error = "unknown key '" + key + "'";
      return false;
    }
    if (!ok) {
      error = "bad value for " + key + ": '" + value + "'";
      return false;
    }
  }
  if (c.mac.empty()) {
    error = "lamp " + c.name + " needs a mac";
    return false;
  }
  // out changes only on success.
  out = c;
  return true;
}

std::vector<std::string> split_words(const std::string& line) {
  std::vector<std::string> words;
  std::stringstream in(line);
  std::string w;
  while (in >> w) words.push_back(w);
  return words;
}

std::string hex(const uint8_t* data, size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    // Each byte becomes two lowercase digits, high nibble first: 0x5A gives "5a".
    out.push_back(digits[data[i] >> 4]);
    out.push_back(digits[data[i] & 0x0F]);
  }
  return out;
}

std::optional<std::vector<uint8_t>> parse_payload(const std::string& text) {
  // Everything after the five-character prefix is taken as raw bytes; "text:" alone gives an empty
  // payload.
  if (text.rfind("text:", 0) == 0) return std::vector<uint8_t>(text.begin() + 5, text.end());
  // Otherwise hex digits of either case are taken in pairs, so "0aFF" gives {0x0a, 0xff}; an odd
  // count or any other character fails, and an empty string gives an empty payload.
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<uint8_t> out;
  for (size_t i = 0; i < text.size(); i += 2) {
    auto nibble = [](char ch) -> int {
      if (ch >= '0' && ch <= '9') return ch - '0';
      if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
      if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
      return -1;
    };
    int hi = nibble(text[i]), lo = nibble(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  return out;
}

std::vector<uint8_t> lamp_frame(uint32_t type, uint32_t arg, const std::vector<uint8_t>& payload,
                                std::optional<uint32_t> declared_size) {
  // A declared size lets the header claim a length other than the number of payload bytes
  // appended.
  auto header = make_frame_header_with_arg(
                    type, arg, declared_size.value_or(static_cast<uint32_t>(payload.size())))
                    .encode();
  std::vector<uint8_t> out(header.size() + payload.size());
  std::copy(header.begin(), header.end(), out.begin());
  std::copy(payload.begin(), payload.end(), out.begin() + static_cast<std::ptrdiff_t>(header.size()));
  return out;
}

namespace {

std::string describe_simple(const SimpleLuminous& s) {
  std::ostringstream o;
  o << "lamp_id=" << s.lamp_id << " mode=" << s.mode << " rgb=" << unsigned(s.red) << ','
    << unsigned(s.green) << ',' << unsigned(s.blue) << " value=" << s.value;
  return o.str();
}

std::string describe_uhf(const uint8_t* p) {
  UhfTag tag = parse_uhf_tag(p);
  std::ostringstream o;
  o << "tag=" << tag.letters << " range=" << tag.range_type << " slots=";
  for (unsigned i = 0; i < kUhfSlotCount; ++i) {
    SimpleLuminous s;
    // Each slot prints as its mode byte, then its three colour bytes, in hex, separated by a
    // colon.
    unpack_uhf_slot(p + kUhfSlotAreaOffset, i, s);
    const uint8_t bytes[4] = {static_cast<uint8_t>(s.mode), s.red, s.green, s.blue};
    o << (i ? "," : "") << hex(bytes, 1) << ':' << hex(bytes + 1, 3);
  }
  return o.str();
}

}  // namespace

std::string describe_station_frame(uint32_t type, const uint8_t* p, size_t size) {
  const FrameTypeInfo* info = find_station_frame(type);
  // Unknown types, and payloads whose size differs from the type's fixed size, are shown as raw
  // hex of at most the first 64 bytes.
  if (info == nullptr || size != info->payload_size) {
    return size == 0 ? "" : "payload=" + hex(p, size < 64 ? size : 64);
  }
  std::ostringstream o;
  switch (type) {
    case kFrameRequiredUpdate:
      o << "version=" << wire::get_text(p, kRequiredVersionSize)
        << " file_size=" << wire::get_u32le(p + kRequiredFileSizeOffset) << " pass_phrase_length="
        << wire::get_text(p + kRequiredPassPhraseOffset, kRequiredPassPhraseSize).size();
      break;
    case kFrameFirmwareChunk:
      o << "length=" << wire::get_u32le(p + kFirmwareChunkLengthOffset);
      break;
    case kFrameLuminousPattern: {
      uint32_t length = wire::get_u32le(p + kLuminousLengthOffset);
      o << "lamp_id=" << wire::get_u32le(p) << " length=" << length << " data="
        << hex(p + kLuminousDataOffset, length < kLuminousDataSize ? length : kLuminousDataSize);
      break;
    }
    case kFrameSimpleLuminous:
      o << describe_simple(SimpleLuminous::decode(p));
      break;
    case kFrameUpdateUhfChild:
      o << describe_uhf(p);
      break;
    case kFrameSetParent:
      o << "mac=" << wire::get_text(p, kMacSize) << " parent=" << unsigned(p[kSetParentFlagOffset]);
      break;
    default:
      break;
  }
  return o.str();
}

void FirmwareImage::begin(uint32_t announced_size) {
  started_ = true;
  announced_ = announced_size;
  data_.clear();
}

uint32_t FirmwareImage::add_chunk(const uint8_t* payload, size_t size) {
  // A chunk of the wrong payload size adds nothing and reports 0.
  if (size != kFirmwareChunkPayloadSize) return 0;
  uint32_t length = wire::get_u32le(payload + kFirmwareChunkLengthOffset);
  // The length field is clamped to the data area, so a larger claim cannot read past the payload.
  if (length > kFirmwareChunkDataSize) length = kFirmwareChunkDataSize;
  data_.insert(data_.end(), payload, payload + length);
  // With no announced size, progress cannot be computed, so every chunk reports 100.
  if (announced_ == 0) return 100;
  // The 64-bit product avoids overflow; 8192 of 20000 announced bytes gives 40, and anything past
  // the announced size is capped at 100.
  uint64_t percent = static_cast<uint64_t>(data_.size()) * 100 / announced_;
  return percent > 100 ? 100 : static_cast<uint32_t>(percent);
}

std::string FirmwareImage::sha256_hex() const {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // The digest covers exactly the bytes collected since the last begin or reset.
  EVP_Digest(data_.data(), data_.size(), digest, &length, EVP_sha256(), nullptr);
  return hex(digest, length);
}

// Unlike begin, reset also clears started, so a later chunk that arrives without a size frame
// starts a fresh image of unknown size.
void FirmwareImage::reset() {
  started_ = false;
  announced_ = 0;
  data_.clear();
}

}  // namespace lampsim
