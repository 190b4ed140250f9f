/*
 * Builders and readers for the binary lamp payloads, written into caller-owned buffers with
 * little-endian integers at fixed offsets. A luminous pattern becomes either a raw-data frame or a
 * 15-byte simple frame. UHF children get sixteen 20-bit slots in a 40-byte area, which
 * pack_uhf_slot writes and unpack_uhf_slot reads back. The required-update, set-parent and UHF
 * builders zero their whole payload first, so their padding is zero.
 */
#include "lamp_payloads.h"

#include <cstring>

#include "daemon_log.h"
#include "wire_bytes.h"
#include "wire_protocol.h"

using wire::get_u32le;
using wire::put_text;
using wire::put_u32le;

bool lamp_id_range_base(uint32_t range_type, uint8_t& base) {
  if (range_type < 1 || range_type > 8) return false;
  // Type 1 gives 0 and type 8 gives 112, so the result always fits a uint8_t.
  base = static_cast<uint8_t>((range_type - 1) * 16);
  return true;
}

void fill_luminous_pattern_payload(uint8_t* payload, const std::string& raw) {
  size_t n = raw.size();
  if (n > kLuminousDataSize) {
    log_message(LOG_WARNING, "luminous pattern too long (%zu bytes), truncated to %zu", n,
                kLuminousDataSize);
    n = kLuminousDataSize;
  }
  // The whole area is cleared so that a short pattern leaves none of the buffer's earlier bytes
  // behind.
  std::memset(payload + kLuminousDataOffset, 0, kLuminousDataSize);
  std::memcpy(payload + kLuminousDataOffset, raw.data(), n);
  // The stored length is the truncated count; a 200-byte pattern stores 183.
  put_u32le(payload + kLuminousLengthOffset, static_cast<uint32_t>(n));
}

void SimpleLuminous::encode(uint8_t* payload) const {
  put_u32le(payload, lamp_id);
  put_u32le(payload + 4, mode);
  payload[8] = red;
  payload[9] = green;
  payload[10] = blue;
  // value sits at the unaligned offset 11 and fills bytes 11 to 14, which makes 15 bytes in all.
  put_u32le(payload + 11, value);
}

SimpleLuminous SimpleLuminous::decode(const uint8_t* payload) {
  SimpleLuminous s;
  s.lamp_id = get_u32le(payload);
  s.mode = get_u32le(payload + 4);
  s.red = payload[8];
  s.green = payload[9];
  s.blue = payload[10];
  s.value = get_u32le(payload + 11);
  return s;
}

SimpleLuminous SimpleLuminous::from_pattern(uint32_t lamp_id, const qx7::LuminousPattern& pattern) {
  // Absent messages read as the schema's default (all zero) instances.
  const qx7::SimpleLuminousPattern& simple = pattern.simple();
  SimpleLuminous s;
  s.lamp_id = lamp_id;
  s.mode = simple.mode();
  // Colour parts are cut to their low 8 bits, so 256 becomes 0.
  s.red = static_cast<uint8_t>(simple.color().red());
  s.green = static_cast<uint8_t>(simple.color().green());
  s.blue = static_cast<uint8_t>(simple.color().blue());
  s.value = simple.value();
  return s;
}

LuminousFrame build_luminous_frame(uint32_t lamp_id, const qx7::LuminousPattern& pattern,
                                   uint32_t connection_type) {
  LuminousFrame frame;
  // Connection type 2 gets the simple frame even when raw data is present.
  if (pattern.has_data() && connection_type != 2) {
    frame.type = kFrameLuminousPattern;
    frame.size = kLuminousPatternPayloadSize;
    put_u32le(frame.payload.data(), lamp_id);
    // The lamp_id goes in here because fill_luminous_pattern_payload writes only from offset 4
    // onward.
    fill_luminous_pattern_payload(frame.payload.data(), pattern.data());
  } else {
    frame.type = kFrameSimpleLuminous;
    frame.size = kSimpleLuminousPayloadSize;
    SimpleLuminous::from_pattern(lamp_id, pattern).encode(frame.payload.data());
  }
  return frame;
}

UhfSlot encode_uhf_slot(const qx7::SimpleLuminousPattern& simple) {
  // Mode 128 folds the value's low seven bits into the mode byte, so value 5 gives 0x85. Other
  // modes keep their low 8 bits and drop the value.
  uint8_t mode_byte = simple.mode() == 128 ? static_cast<uint8_t>(0x80 | (simple.value() & 0x7F))
                                           : static_cast<uint8_t>(simple.mode());
  const qx7::RGBColor& c = simple.color();
  // Each colour keeps only its top four bits: green's stay high in byte 1 and red's move low. For
  // example, red 0xA0, green 0x30 and blue 0xF0 give bytes 0x3A and 0x0F.
  return {mode_byte, static_cast<uint8_t>((c.green() & 0xF0) | ((c.red() >> 4) & 0x0F)),
          static_cast<uint8_t>((c.blue() >> 4) & 0x0F)};
}

void make_uhf_tag(uint8_t* payload, const char* tag, uint32_t range_type) {
  std::memset(payload, 0, 4);
  // At most three letters are copied. The fourth byte carries 0xF0 plus the range type's low four
  // bits.
  std::memcpy(payload, tag, strnlen(tag, 3));
  payload[3] = static_cast<uint8_t>(0xF0 | (range_type & 0x0F));
}

void pack_uhf_slot(uint8_t* slot_area, const UhfSlot& slot, unsigned index) {
  // Each pair of slots shares five bytes; index 3 lands at area byte 5 as the odd half, so it
  // starts in the upper nibble of byte 7.
  uint8_t* at = slot_area + (index / 2) * 5;
  if (index % 2 == 0) {
    at[0] = slot[0];
    at[1] = slot[1];
    // This writes the shared byte whole, wiping an odd neighbour's nibble, so the odd slot of a
    // pair has to be packed after the even one.
    at[2] = slot[2] & 0x0F;
  } else {
    // The odd slot's 20 bits start at bit 4 of the shared byte and run through the next two bytes.
    at[2] = static_cast<uint8_t>(at[2] | (slot[0] & 0x0F) << 4);
    at[3] = static_cast<uint8_t>(slot[0] >> 4 | (slot[1] & 0x0F) << 4);
    at[4] = static_cast<uint8_t>(slot[1] >> 4 | (slot[2] & 0x0F) << 4);
  }
}

void unpack_uhf_slot(const uint8_t* slot_area, unsigned index, SimpleLuminous& out) {
  // Slot i starts at bit 20*i. Three bytes are read and shifted by bit%8 (0 or 4) to bring its
  // bits down; slot 1, for example, starts at byte 2, bit 4.
  unsigned bit = index * 20;
  const uint8_t* at = slot_area + bit / 8;
  uint32_t bits = (static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
                   static_cast<uint32_t>(at[2]) << 16) >>
                  (bit % 8);
  uint8_t mode_byte = static_cast<uint8_t>(bits);
  out.mode = mode_byte;
  // value always comes from the mode byte's low seven bits, matching the mode-128 encoding, while
  // mode keeps all eight bits.
  out.value = mode_byte & 0x7F;
  // Red sits in bits 8 to 11, green in 12 to 15 and blue in 16 to 19. Each comes back with a zero
  // low nibble, so red 0xAB returns as 0xA0.
  out.red = static_cast<uint8_t>(((bits >> 8) & 0x0F) << 4);
  out.green = static_cast<uint8_t>(((bits >> 12) & 0x0F) << 4);
  out.blue = static_cast<uint8_t>(((bits >> 16) & 0x0F) << 4);
}

UhfTag parse_uhf_tag(const uint8_t* payload) {
  UhfTag tag;
  // Exactly three bytes are taken, NULs included.
  tag.letters.assign(reinterpret_cast<const char*>(payload), 3);
  tag.range_type = payload[3] & 0x0F;
  return tag;
}

void build_update_uhf_child_payload(uint8_t* payload, uint32_t range_type,
                                    const qx7::SimpleLuminousPattern* const (&slots)[kUhfSlotCount]) {
  // Zeroing first leaves null slots at zero and gives each even slot a clean shared byte.
  std::memset(payload, 0, kUpdateUhfChildPayloadSize);
  make_uhf_tag(payload, kUhfTag, range_type);
  for (unsigned i = 0; i < kUhfSlotCount; ++i) {
    // Slots are packed in ascending index order, which pack_uhf_slot relies on.
    if (slots[i] != nullptr) pack_uhf_slot(payload + kUhfSlotAreaOffset, encode_uhf_slot(*slots[i]), i);
  }
}

void fill_set_parent_payload(uint8_t* payload, const std::string& mac, bool parent) {
  std::memset(payload, 0, kSetParentPayloadSize);
  put_text(payload, kMacSize, mac);
  // The MAC text takes the bytes before this flag at offset 18.
  payload[kSetParentFlagOffset] = parent ? 1 : 0;
}

void fill_required_update_payload(uint8_t* payload, const std::string& version,
                                  uint32_t file_size, const std::string& pass_phrase) {
  std::memset(payload, 0, kRequiredUpdatePayloadSize);
  put_text(payload, kRequiredVersionSize, version);
  put_u32le(payload + kRequiredFileSizeOffset, file_size);
  put_text(payload + kRequiredPassPhraseOffset, kRequiredPassPhraseSize, pass_phrase);
}

void set_firmware_chunk_length(uint8_t* payload, uint32_t length) {
  // Only the count is written; the data bytes before it are the caller's.
  put_u32le(payload + kFirmwareChunkLengthOffset, length);
}
