// Reading received ImLamp datagrams and the Ethernet lamp-id range filter.
#include "lamp_discovery.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commander.h"
#include "support/log_capture.h"

namespace {

// Builds the bytes of a discovery record of the given type, an ImLamp record by default, around a
// lamp with id 17, address fe80::11 and version 1.4.1.
std::vector<uint8_t> imlamp_bytes(const std::string& mac = "02:00:00:00:00:01",
                                  uint32_t type = kRecordImLamp) {
  LampFields f;
  f.extra = 1;
  f.lamp_id = 17;
  f.lamp_lla = "fe80::11";
  f.mac = mac;
  f.connection_type = 1;
  f.firmware_version = "1.4.1";
  DiscoveryRecord r = make_lamp_discovery_record(type, LampRecord::make(f));
  return std::vector<uint8_t>(r.bytes.begin(), r.bytes.end());
}

// Datagrams shorter than 82 bytes are refused with a log line giving the size. At 82 bytes the
// record is accepted with an empty version. From 93 bytes on the version reads 1.4.1, and bytes
// beyond the record are ignored.
TEST(ReadImLamp, AcceptsEightyTwoBytesAndMoreCompletingOrCuttingTheRecord) {
  struct Case {
    size_t size;
    bool accepted;
    const char* version;
  };
  const Case cases[] = {{0, false, ""},   {81, false, ""},     {82, true, ""},
                        {93, true, "1.4.1"}, {94, true, "1.4.1"}, {100, true, "1.4.1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    std::vector<uint8_t> bytes = imlamp_bytes();
    // resize either cuts the record short or pads it with 0xEE.
    bytes.resize(c.size, 0xEE);  // bytes past the record are noise
    LogCapture log;
    std::optional<DiscoveryRecord> record = read_imlamp(bytes.data(), bytes.size());
    ASSERT_EQ(record.has_value(), c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(log.texts(), std::vector<std::string>{"too short negotiation message: " +
                                                      std::to_string(c.size) + " bytes"});
      continue;
    }
    EXPECT_TRUE(log.texts().empty());
    const LampRecord lamp = record->lamp_record();
    EXPECT_EQ(lamp.lamp_id(), 17u);
    EXPECT_EQ(lamp.lamp_lla(), "fe80::11");
    EXPECT_EQ(lamp.mac(), "02:00:00:00:00:01");
    EXPECT_EQ(lamp.firmware_version(), c.version);
  }
}

TEST(ReadImLamp, CutsAFullMacFieldAndRefusesOtherRecordTypes) {
  // An 18-byte MAC fills its field with no terminator and is read back as its first 17 characters.
  std::vector<uint8_t> bytes = imlamp_bytes(std::string(18, 'M'));
  std::optional<DiscoveryRecord> record = read_imlamp(bytes.data(), bytes.size());
  ASSERT_TRUE(record);
  EXPECT_EQ(record->lamp_record().mac(), std::string(17, 'M'));

  LogCapture log;
  bytes = imlamp_bytes("02:00:00:00:00:01", kRecordBind);
  // The same lamp built as a bind record is refused and logged as an unknown command.
  EXPECT_FALSE(read_imlamp(bytes.data(), bytes.size()));
  EXPECT_EQ(log.texts(), std::vector<std::string>{"unknown command: a"});
}

// Range type 2 admits lamp ids 16 to 31, and types 0 and 9 admit every id tried. Type 1 admits 0,
// while type 8 admits 127 but not 111. Each refusal logs exactly one line, which for type 2 and id
// 15 names the range.
TEST(EthernetRange, AdmitsItsSixteenIdsAndEverythingWithoutAValidType) {
  struct Case {
    uint32_t range_type;
    uint32_t lamp_id;
    bool admitted;
  };
  const Case cases[] = {{2, 15, false}, {2, 16, true}, {2, 31, true}, {2, 32, false},
                        {0, 15, true},  {0, 32, true}, {9, 15, true}, {9, 32, true},
                        {1, 0, true},   {8, 127, true}, {8, 111, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.range_type) + "/" + std::to_string(c.lamp_id));
    LogCapture log;
    EXPECT_EQ(ethernet_range_admits(c.range_type, c.lamp_id), c.admitted);
    EXPECT_EQ(log.texts().size(), c.admitted ? 0u : 1u);
  }
  LogCapture log;
  ethernet_range_admits(2, 15);
  EXPECT_EQ(log.texts(),
            std::vector<std::string>{"lamp id 15 outside configured range 16-31; ignoring"});
}

TEST(SendImstation, AnAddressThatDoesNotParseSendsNothing) {
  Commander commander;
  // An address that does not parse makes send_imstation fail with SYSTEM_ERROR and the system's
  // error text, and nothing is sent.
  Result<> sent = commander.send_imstation("fe80::zz");
  EXPECT_EQ(sent.code, SYSTEM_ERROR);
  EXPECT_EQ(sent.message, "failed sending data: Invalid argument");
}

}  // namespace
