// The bytes the station exchanges with its lamps.
//
// Discovery runs over UDP on the IPv6 link of "eth0" with fixed-size 94-byte
// DiscoveryRecords: the station announces itself (imstation, types 1 and 2),
// a lamp announces itself (ImLamp, type 3) and, once answered, connects to
// TCP port 50000 and opens with a bind record (type 10). The station answers
// the bind with a 9-byte BindReply; after that both sides exchange frames of
// a 28-byte FrameHeader plus payload. Older lamp firmware sends records 3 and
// 10 without the trailing 12-byte firmware version (82 bytes).
//
// All integers are unsigned little-endian at fixed, partly unaligned offsets;
// text fields are NUL-padded and a text as long as its field has no NUL.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

inline constexpr uint16_t kDiscoveryPort = 4410;
inline constexpr uint16_t kStationPort = 50000;
inline constexpr const char* kDiscoveryGroup = "ff12::1111:1234";

enum RecordType : uint32_t {
  kRecordImstationAnnounce = 1,
  kRecordImstationReply = 2,
  kRecordImLamp = 3,
  kRecordBind = 10,
};

inline constexpr size_t kDiscoveryRecordSize = 94;
// Records of types 3 and 10 from older firmware stop before the version.
inline constexpr size_t kDiscoveryRecordMinSize = 82;
inline constexpr size_t kLampRecordSize = 90;
inline constexpr size_t kStationLlaSize = 47;
inline constexpr size_t kLampLlaSize = 47;
inline constexpr size_t kMacSize = 18;
inline constexpr size_t kFirmwareVersionSize = 12;

// The lamp's own fields, as plain values (for building records).
struct LampFields {
  uint32_t extra = 0;
  uint32_t lamp_id = 0;
  std::string lamp_lla;
  std::string mac;
  uint32_t connection_type = 0;
  uint8_t parent = 0;
  std::string firmware_version;
};

// Bytes 4 to 93 of a bind record: what a bound lamp is known by. Kept as an
// opaque copy; the accessors read the fields in place.
class LampRecord {
 public:
  static constexpr size_t kExtra = 0, kLampId = 4, kLampLla = 8, kMac = 55, kConnectionType = 73,
                          kParent = 77, kFirmwareVersion = 78;

  std::array<uint8_t, kLampRecordSize> bytes{};

  static LampRecord make(const LampFields& fields);

  uint32_t extra() const;
  uint32_t lamp_id() const;
  // Texts end at their first NUL and never run beyond their field.
  std::string lamp_lla() const;
  std::string mac() const;
  uint32_t connection_type() const;
  uint8_t parent() const;
  std::string firmware_version() const;

  void set_firmware_version(const std::string& version);
  // Forces the last byte of lamp_lla, mac and firmware_version to NUL, as a
  // receiving station does before it uses them.
  void terminate_texts();

  bool operator==(const LampRecord& other) const { return bytes == other.bytes; }
};

class DiscoveryRecord {
 public:
  std::array<uint8_t, kDiscoveryRecordSize> bytes{};

  uint32_t record_type() const;
  // Types 1 and 2 only.
  std::string station_lla() const;
  // Types 3 and 10 only: bytes 4 to 93.
  LampRecord lamp_record() const;
  void terminate_texts();

  // A received datagram: shorter than 82 bytes gives nothing; 82 to 93 bytes
  // are completed with zeros; bytes beyond the 94th are ignored. Texts are
  // not yet terminated.
  static std::optional<DiscoveryRecord> from_datagram(const uint8_t* data, size_t size);
};

DiscoveryRecord make_imstation_announce(const std::string& station_lla);
DiscoveryRecord make_imstation_reply(const std::string& station_lla);
// Lamp records: `type` is kRecordImLamp or kRecordBind.
DiscoveryRecord make_lamp_discovery_record(uint32_t type, const LampRecord& lamp);

// The station's answer to an accepted bind: {10, 0, 1}.
inline constexpr size_t kBindReplySize = 9;
struct BindReply {
  uint32_t record_type = kRecordBind;
  uint32_t second = 0;
  uint8_t third = 1;

  std::array<uint8_t, kBindReplySize> encode() const;
  static BindReply decode(const uint8_t* data);
  bool operator==(const BindReply& o) const {
    return record_type == o.record_type && second == o.second && third == o.third;
  }
};

inline constexpr size_t kFrameHeaderSize = 28;
inline constexpr size_t kFrameReservedSize = 16;
struct FrameHeader {
  uint32_t type = 0;
  uint32_t arg = 0;
  uint32_t payload_size = 0;
  std::array<uint8_t, kFrameReservedSize> reserved{};

  std::array<uint8_t, kFrameHeaderSize> encode() const;
  static FrameHeader decode(const uint8_t* data);
};

// The plain header every station frame uses: arg 0, reserved zero.
FrameHeader make_frame_header(uint32_t type, uint32_t payload_size);
// Header-only messages that need an argument or a short text.
FrameHeader make_frame_header_with_arg(uint32_t type, uint32_t arg, uint32_t payload_size);
FrameHeader make_frame_header_with_text(uint32_t type, const std::string& text);

// Frames from the station to a lamp.
enum StationFrameType : uint32_t {
  kFrameRequiredUpdate = 20,
  kFrameFirmwareChunk = 21,
  kFrameFirmwareEnd = 22,
  kFrameDisconnectRequest = 24,
  kFrameLuminousPattern = 26,
  kFrameSimpleLuminous = 28,
  kFrameUpdateUhfChild = 29,
  kFrameSetParent = 30,
  kFramePing = 998,
};

// Frames from a lamp to the station.
enum LampFrameType : uint32_t {
  kFrameChildrenUpdateRequest = 11,
  kFrameUpdateFirmwareNotRequired = 12,
  kFrameUpdateFirmwareRequired = 13,
  kFrameUpdateFirmwareFailed = 14,
  kFrameUpdateFirmwareContinued = 15,
  kFrameUpdateFirmwareSuccess = 16,
  kFrameForgetLamp = 40,
  kFrameLampPing = 999,
};

// A lamp frame carrying more payload bytes than this drops the connection.
inline constexpr uint32_t kMaxLampPayload = 32;

struct FrameTypeInfo {
  uint32_t type;
  const char* name;
  // Station frames: the fixed payload size. Lamp frames: kMaxLampPayload.
  uint32_t payload_size;
};

// nullptr for a type that is not in the direction's table.
const FrameTypeInfo* find_station_frame(uint32_t type);
const FrameTypeInfo* find_lamp_frame(uint32_t type);
