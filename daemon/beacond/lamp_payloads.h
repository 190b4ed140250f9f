// Payloads the station sends behind a FrameHeader, and their builders.
//
// Every payload is built in a zero-filled buffer of its fixed size; uint32
// fields are little-endian at their (partly unaligned) offsets; texts are
// NUL-padded. The UpdateUhfChild payload packs sixteen 20-bit slots into one
// little-endian bit string: slot i at bits 20*i to 20*i+19, so two slots share
// the middle byte of every five. Slots are packed in ascending order, since an
// even slot writes that shared byte whole.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "qx7/v1/qx7.pb.h"

inline constexpr uint32_t kRequiredUpdatePayloadSize = 278;
inline constexpr uint32_t kFirmwareChunkPayloadSize = 4100;
inline constexpr uint32_t kLuminousPatternPayloadSize = 191;
inline constexpr uint32_t kSimpleLuminousPayloadSize = 15;
inline constexpr uint32_t kUpdateUhfChildPayloadSize = 44;
inline constexpr uint32_t kSetParentPayloadSize = 19;

// LuminousPatternPayload: lamp_id, up to 183 raw bytes, the count used.
inline constexpr size_t kLuminousDataOffset = 4;
inline constexpr size_t kLuminousDataSize = 183;
inline constexpr size_t kLuminousLengthOffset = 187;

// RequiredUpdatePayload: version text, file size, pass phrase.
inline constexpr size_t kRequiredVersionSize = 17;
inline constexpr size_t kRequiredFileSizeOffset = 17;
inline constexpr size_t kRequiredPassPhraseOffset = 21;
inline constexpr size_t kRequiredPassPhraseSize = 257;

// FirmwareChunkPayload: up to 4096 file bytes, then their count.
inline constexpr size_t kFirmwareChunkDataSize = 4096;
inline constexpr size_t kFirmwareChunkLengthOffset = 4096;

// SetParentPayload: MAC text, parent flag.
inline constexpr size_t kSetParentFlagOffset = 18;

// UpdateUhfChild payload: "vex", 0xF0 | range type, then the slot area.
inline constexpr const char* kUhfTag = "vex";
inline constexpr size_t kUhfSlotAreaOffset = 4;
inline constexpr size_t kUhfSlotAreaSize = 40;
inline constexpr unsigned kUhfSlotCount = 16;

// Range types 1 to 8 give the first lamp id of their block of 16; any other
// value gives false and leaves `base` untouched.
bool lamp_id_range_base(uint32_t range_type, uint8_t& base);

// Sets the data area and length of a LuminousPatternPayload from `raw`
// (at most 183 bytes used; longer input is logged and truncated). The
// lamp_id is the caller's.
void fill_luminous_pattern_payload(uint8_t* payload, const std::string& raw);

// The fields of a SimpleLuminousPayload (frame 28, 15 bytes).
struct SimpleLuminous {
  uint32_t lamp_id = 0;
  uint32_t mode = 0;
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;
  uint32_t value = 0;

  void encode(uint8_t* payload) const;
  static SimpleLuminous decode(const uint8_t* payload);
  // Mode, colour (low 8 bits) and value of the pattern's simple part; an
  // absent part reads as zero.
  static SimpleLuminous from_pattern(uint32_t lamp_id, const qx7::LuminousPattern& pattern);
};

// A pattern goes as frame 26 only when it carries raw bytes and the lamp's
// connection type is not 2; otherwise as frame 28 from its simple part.
struct LuminousFrame {
  uint32_t type = 0;
  uint32_t size = 0;
  std::array<uint8_t, kLuminousPatternPayloadSize> payload{};
};
LuminousFrame build_luminous_frame(uint32_t lamp_id, const qx7::LuminousPattern& pattern,
                                   uint32_t connection_type);

// Three slot bytes: mode byte, (green & 0xF0) | red >> 4, blue >> 4.
using UhfSlot = std::array<uint8_t, 3>;
UhfSlot encode_uhf_slot(const qx7::SimpleLuminousPattern& simple);
void make_uhf_tag(uint8_t* payload, const char* tag, uint32_t range_type);
// `slot_area` is the 40 bytes from payload offset 4; index 0 to 15.
void pack_uhf_slot(uint8_t* slot_area, const UhfSlot& slot, unsigned index);
// The lamp's reading of a slot; `out.lamp_id` is left alone.
void unpack_uhf_slot(const uint8_t* slot_area, unsigned index, SimpleLuminous& out);

struct UhfTag {
  std::string letters;
  uint32_t range_type = 0;
};
UhfTag parse_uhf_tag(const uint8_t* payload);

// The whole 44-byte UpdateUhfChild payload; a null slot stays zero.
void build_update_uhf_child_payload(uint8_t* payload, uint32_t range_type,
                                    const qx7::SimpleLuminousPattern* const (&slots)[kUhfSlotCount]);

void fill_set_parent_payload(uint8_t* payload, const std::string& mac, bool parent);

void fill_required_update_payload(uint8_t* payload, const std::string& version,
                                  uint32_t file_size, const std::string& pass_phrase);

// The count of file bytes in a FirmwareChunkPayload whose data is filled.
void set_firmware_chunk_length(uint8_t* payload, uint32_t length);
