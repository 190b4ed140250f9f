/*
 * Builds and parses the station's wire records byte by byte: lamp records, 94-byte discovery
 * records, 9-byte bind replies and 28-byte frame headers, each held or encoded as a fixed-size
 * little-endian byte array through the wire_bytes helpers. A LampRecord is the 90-byte block at
 * offset 4 of a type 3 or 10 discovery record; DiscoveryRecord copies that block out and back in
 * rather than sharing storage. A received datagram becomes a record through from_datagram, and
 * terminate_texts can then force a NUL at the end of every text field. Frame types are looked up
 * in one static table per direction.
 */
#include "wire_protocol.h"

#include <algorithm>
#include <cstring>

#include "lamp_payloads.h"
#include "wire_bytes.h"

using wire::get_text;
using wire::get_u32le;
using wire::put_text;
using wire::put_u32le;

// The offsets cover all 90 bytes without gaps, so every byte is written. Texts longer than their
// field are cut: a 20-character mac keeps 18 bytes and no NUL.
LampRecord LampRecord::make(const LampFields& f) {
  LampRecord r;
  uint8_t* b = r.bytes.data();
  put_u32le(b + kExtra, f.extra);
  put_u32le(b + kLampId, f.lamp_id);
  put_text(b + kLampLla, kLampLlaSize, f.lamp_lla);
  put_text(b + kMac, kMacSize, f.mac);
  put_u32le(b + kConnectionType, f.connection_type);
  b[kParent] = f.parent;
  put_text(b + kFirmwareVersion, kFirmwareVersionSize, f.firmware_version);
  return r;
}

uint32_t LampRecord::extra() const { return get_u32le(bytes.data() + kExtra); }
uint32_t LampRecord::lamp_id() const { return get_u32le(bytes.data() + kLampId); }
std::string LampRecord::lamp_lla() const { return get_text(bytes.data() + kLampLla, kLampLlaSize); }
std::string LampRecord::mac() const { return get_text(bytes.data() + kMac, kMacSize); }
uint32_t LampRecord::connection_type() const {
  return get_u32le(bytes.data() + kConnectionType);
}
uint8_t LampRecord::parent() const { return bytes[kParent]; }
std::string LampRecord::firmware_version() const {
  return get_text(bytes.data() + kFirmwareVersion, kFirmwareVersionSize);
}

void LampRecord::set_firmware_version(const std::string& version) {
  put_text(bytes.data() + kFirmwareVersion, kFirmwareVersionSize, version);
}

// The last byte of each field is at offset plus size minus one, e.g. 55 + 18 - 1 = 72 for mac. A
// text that fills its field therefore loses its last character.
void LampRecord::terminate_texts() {
  bytes[kLampLla + kLampLlaSize - 1] = 0;
  bytes[kMac + kMacSize - 1] = 0;
  bytes[kFirmwareVersion + kFirmwareVersionSize - 1] = 0;
}

namespace {
// 4 + kLampRecordSize (90) reaches exactly the 94-byte record end.
constexpr size_t kLampPart = 4;  // offset of the lamp fields in a record
}

uint32_t DiscoveryRecord::record_type() const { return get_u32le(bytes.data()); }

std::string DiscoveryRecord::station_lla() const {
  // Bytes 4 to 50; the rest of a station record stays zero.
  return get_text(bytes.data() + 4, kStationLlaSize);
}

// The returned record is a copy, so changing it leaves this record untouched. From an 82-byte
// datagram its firmware bytes are the zero fill, so firmware_version() is empty.
LampRecord DiscoveryRecord::lamp_record() const {
  LampRecord r;
  std::memcpy(r.bytes.data(), bytes.data() + kLampPart, kLampRecordSize);
  return r;
}

// Round-trips through a copy because LampRecord owns its bytes; without the copy back the NULs
// would be lost.
void DiscoveryRecord::terminate_texts() {
  LampRecord r = lamp_record();
  r.terminate_texts();
  std::memcpy(bytes.data() + kLampPart, r.bytes.data(), kLampRecordSize);
}

// The record type is not checked here. Size 82 copies 82 bytes and leaves 12 zeros; size 100
// copies only 94.
std::optional<DiscoveryRecord> DiscoveryRecord::from_datagram(const uint8_t* data, size_t size) {
  if (size < kDiscoveryRecordMinSize) return std::nullopt;
  DiscoveryRecord r;
  std::memcpy(r.bytes.data(), data, std::min(size, kDiscoveryRecordSize));
  return r;
}

namespace {
// Bytes 51 to 93 stay zero.
DiscoveryRecord make_station_record(uint32_t type, const std::string& station_lla) {
  DiscoveryRecord r;
  put_u32le(r.bytes.data(), type);
  put_text(r.bytes.data() + 4, kStationLlaSize, station_lla);
  return r;
}
}  // namespace

DiscoveryRecord make_imstation_announce(const std::string& station_lla) {
  return make_station_record(kRecordImstationAnnounce, station_lla);
}

DiscoveryRecord make_imstation_reply(const std::string& station_lla) {
  return make_station_record(kRecordImstationReply, station_lla);
}

// The type is written as given; only the header comment limits it to 3 or 10.
DiscoveryRecord make_lamp_discovery_record(uint32_t type, const LampRecord& lamp) {
  DiscoveryRecord r;
  put_u32le(r.bytes.data(), type);
  std::memcpy(r.bytes.data() + kLampPart, lamp.bytes.data(), kLampRecordSize);
  return r;
}

// The default {10, 0, 1} encodes as 0A 00 00 00 00 00 00 00 01.
std::array<uint8_t, kBindReplySize> BindReply::encode() const {
  std::array<uint8_t, kBindReplySize> out{};
  put_u32le(out.data(), record_type);
  put_u32le(out.data() + 4, second);
  out[8] = third;
  return out;
}

// Reads exactly 9 bytes; the caller must supply them.
BindReply BindReply::decode(const uint8_t* data) {
  BindReply r;
  r.record_type = get_u32le(data);
  r.second = get_u32le(data + 4);
  r.third = data[8];
  return r;
}

// Layout: type at 0, arg at 4, payload_size at 8, reserved at 12 to 27.
std::array<uint8_t, kFrameHeaderSize> FrameHeader::encode() const {
  std::array<uint8_t, kFrameHeaderSize> out{};
  put_u32le(out.data(), type);
  put_u32le(out.data() + 4, arg);
  put_u32le(out.data() + 8, payload_size);
  std::memcpy(out.data() + 12, reserved.data(), kFrameReservedSize);
  return out;
}

// Reads exactly 28 bytes from `data`.
FrameHeader FrameHeader::decode(const uint8_t* data) {
  FrameHeader h;
  h.type = get_u32le(data);
  h.arg = get_u32le(data + 4);
  h.payload_size = get_u32le(data + 8);
  std::memcpy(h.reserved.data(), data + 12, kFrameReservedSize);
  return h;
}

FrameHeader make_frame_header(uint32_t type, uint32_t payload_size) {
  return make_frame_header_with_arg(type, 0, payload_size);
}

FrameHeader make_frame_header_with_arg(uint32_t type, uint32_t arg, uint32_t payload_size) {
  FrameHeader h;
  h.type = type;
  h.arg = arg;
  h.payload_size = payload_size;
  return h;
}

// The text goes into the 16 reserved bytes, cut at 16; arg and payload_size are 0.
FrameHeader make_frame_header_with_text(uint32_t type, const std::string& text) {
  FrameHeader h = make_frame_header(type, 0);
  put_text(h.reserved.data(), kFrameReservedSize, text);
  return h;
}

namespace {

// A payload size of 0 marks a header-only frame.
const FrameTypeInfo kStationFrames[] = {
    {kFrameRequiredUpdate, "RequiredUpdate", kRequiredUpdatePayloadSize},
    {kFrameFirmwareChunk, "FirmwareChunk", kFirmwareChunkPayloadSize},
    {kFrameFirmwareEnd, "FirmwareEnd", 0},
    {kFrameDisconnectRequest, "DisconnectRequest", 0},
    {kFrameLuminousPattern, "LuminousPattern", kLuminousPatternPayloadSize},
    {kFrameSimpleLuminous, "SimpleLuminous", kSimpleLuminousPayloadSize},
    {kFrameUpdateUhfChild, "UpdateUhfChild", kUpdateUhfChildPayloadSize},
    {kFrameSetParent, "SetParent", kSetParentPayloadSize},
    {kFramePing, "Ping", 0},
};

// The names of the firmware frames appear in the station's log lines.
const FrameTypeInfo kLampFrames[] = {
    {kFrameChildrenUpdateRequest, "RequestUpdateChildren", kMaxLampPayload},
    {kFrameUpdateFirmwareNotRequired, "UpdateFirmware_NotRequired", kMaxLampPayload},
    {kFrameUpdateFirmwareRequired, "UpdateFirmware_Required", kMaxLampPayload},
    {kFrameUpdateFirmwareFailed, "UpdateFirmware_Failed", kMaxLampPayload},
    {kFrameUpdateFirmwareContinued, "UpdateFirmware_Continued", kMaxLampPayload},
    {kFrameUpdateFirmwareSuccess, "UpdateFirmware_Success", kMaxLampPayload},
    {kFrameForgetLamp, "ForgetLamp", kMaxLampPayload},
    {kFrameLampPing, "LampPing", kMaxLampPayload},
};

// Returns the first match, a pointer into a static table that stays valid for the life of the
// program.
template <size_t N>
const FrameTypeInfo* find_in(const FrameTypeInfo (&table)[N], uint32_t type) {
  for (const FrameTypeInfo& info : table) {
    if (info.type == type) return &info;
  }
  return nullptr;
}

}  // namespace

const FrameTypeInfo* find_station_frame(uint32_t type) { return find_in(kStationFrames, type); }
const FrameTypeInfo* find_lamp_frame(uint32_t type) { return find_in(kLampFrames, type); }
