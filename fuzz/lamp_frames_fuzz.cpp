// The station's reader of what a lamp sends on its TCP connection, fed
// through a socketpair. The first input byte chooses the state the rest
// meets: even, the bind handshake (the bytes are the lamp's opening); odd,
// a bound connection (a valid bind goes first, the bytes follow as frames).
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>

#include "connection.h"
#include "daemon_log.h"
#include "device_element_linker.h"
#include "firmware_version.h"
#include "timing.h"
#include "wire_protocol.h"

namespace {

// Far more than a handshake and a few frames; the socket buffer holds it.
constexpr size_t kMaxInput = 16384;

void quiet(int, const char*) {}

struct Setup {
  Setup() {
    set_log_sink(quiet);
    // No pause between frames: the loop reads as fast as the input allows.
    timing().frame_pause = std::chrono::milliseconds(0);
  }
};

bool put(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

DiscoveryRecord valid_bind() {
  LampFields fields;
  fields.lamp_id = 5;
  fields.lamp_lla = "fe80::5";
  fields.mac = "02:00:00:00:00:05";
  fields.connection_type = 1;
  fields.firmware_version = "1.4.1";
  return make_lamp_discovery_record(kRecordBind, LampRecord::make(fields));
}

// What the station reads of a bound lamp's record.
void use_record(const LampRecord& record) {
  (void)record.lamp_lla();
  (void)record.mac();
  (void)record.lamp_id();
  (void)record.parent();
  (void)compare_firmware_version(fix_firmware_version(record.firmware_version()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup setup;
  static DeviceElementLinker registry;  // maps only: no statehub
  if (size == 0 || size > kMaxInput) return 0;
  const bool bound = data[0] & 1;
  ++data;
  --size;

  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return 0;
  const int lamp = sv[0];
  Connection connection(nullptr, &registry);

  if (bound) {
    const DiscoveryRecord bind = valid_bind();
    put(lamp, bind.bytes.data(), bind.bytes.size());
  } else {
    put(lamp, data, size);
    ::shutdown(lamp, SHUT_WR);
  }
  Result<LampRecord> started = connection.start(sv[1]);
  if (started.ok()) {
    use_record(*started.value);
    Result<uint32_t> id = registry.register_device(*started.value, false);
    const uint32_t detect_id = id.value ? *id.value : 0;
    connection.set_identity(detect_id, started.value->parent() != 0);
    if (bound) {
      put(lamp, data, size);
      ::shutdown(lamp, SHUT_WR);
    }
    // The receive thread ends at the end of the input (or at a frame that
    // drops the connection); every byte is read before stop().
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (connection.get_state() != ConnectionState::Disconnected &&
           std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
    connection.stop();
    registry.unregister_device_by_id(detect_id);
  }
  ::close(lamp);
  return 0;
}
