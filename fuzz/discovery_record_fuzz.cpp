// A datagram on the discovery port, read as the station reads an ImLamp:
// the record, the lamp's fields, its address text and firmware version, and
// the Ethernet range check (range type from the first byte).
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "daemon_log.h"
#include "firmware_version.h"
#include "lamp_discovery.h"
#include "wire_protocol.h"

namespace {
void quiet(int, const char*) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool silenced = (set_log_sink(quiet), true);
  (void)silenced;
  if (size == 0) return 0;
  const uint32_t range_type = data[0] % 10;
  ++data;
  --size;

  if (std::optional<DiscoveryRecord> any = DiscoveryRecord::from_datagram(data, size)) {
    (void)any->station_lla();
  }
  std::optional<DiscoveryRecord> record = read_imlamp(data, size);
  if (!record) return 0;
  const LampRecord lamp = record->lamp_record();
  const std::string lla = lamp.lamp_lla();
  const std::string mac = lamp.mac();
  (void)lamp.connection_type();
  (void)lamp.extra();
  (void)ethernet_range_admits(range_type, lamp.lamp_id());
  (void)compare_firmware_version(fix_firmware_version(lamp.firmware_version()));
  if (std::optional<sockaddr_in6> named = ipv6_socket_address(lla, 1, 0)) {
    (void)address_text(*named);
    (void)same_host(*named, *named);
  }
  return 0;
}
