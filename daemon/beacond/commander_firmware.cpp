// Lamp firmware transfers. The station offers its one firmware image
// (frame 20, carrying the pass phrase) and sends it in chunks (frame 21),
// one chunk per progress report of the lamp that has travelled through
// statehub and back, then the end frame (22). All of it runs on the control
// receiver's thread, the only one that touches the transfer table.
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "board_root.h"
#include "commander.h"
#include "commander_util.h"
#include "connection.h"
#include "daemon_log.h"
#include "device_element_linker.h"
#include "firmware_version.h"
#include "lamp_payloads.h"
#include "wire_protocol.h"

namespace {

constexpr const char* kFirmwarePath = "/etc/lamp_firmware/firmware.bin";

Result<> error(int32_t code, std::string message) {
  return Result<>::error(code, std::move(message));
}
Result<> file_not_found() { return error(NOT_FOUND, "firmware file not found."); }
Result<> disconnected() { return error(NOT_FOUND, "connection is disconnected."); }
Result<> no_context() { return error(NOT_FOUND, "no context found."); }
Result<> system_error(const char* step, int err) {
  return error(SYSTEM_ERROR, std::string(step) + strerror(err));
}

// The size of the firmware file from its stat data: a regular file whose
// size fits the offer's 32-bit field.
Result<uint32_t> firmware_size(const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return Result<uint32_t>::error(NOT_FOUND, "firmware file not found.");
  if (static_cast<uint64_t>(st.st_size) > std::numeric_limits<uint32_t>::max()) {
    return Result<uint32_t>::error(FAILURE, "firmware file too large.");
  }
  return Result<uint32_t>::ok_with(static_cast<uint32_t>(st.st_size));
}

// Frame 20: the version offered, the file size and the pass phrase.
Result<> send_offer(Connection& connection, uint32_t size, const std::string& pass_phrase) {
  uint8_t payload[kRequiredUpdatePayloadSize];
  fill_required_update_payload(payload, kLatestFirmwareVersion, size, pass_phrase);
  Result<> sent = connection.send_command(kFrameRequiredUpdate, payload, sizeof payload);
  explicit_bzero(payload, sizeof payload);
  return sent;
}

// Frame 21 with the file bytes from the transfer's offset: a whole chunk
// unless the end of the file, or of the size announced in the offer, comes
// first. The value is the count of file bytes sent.
Result<uint32_t> send_chunk(Connection& connection, const FirmwareUpdateContext& transfer) {
  uint8_t chunk[kFirmwareChunkPayloadSize] = {};
  const size_t left = transfer.offset < transfer.size ? transfer.size - transfer.offset : 0;
  const size_t wanted = std::min(left, kFirmwareChunkDataSize);
  size_t got = 0;
  while (got < wanted) {
    const ssize_t n = ::pread(transfer.fd.get(), chunk + got, wanted - got,
                              static_cast<off_t>(transfer.offset) + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      return Result<uint32_t>::error(SYSTEM_ERROR,
                                     std::string("Error reading firmware file: ") + strerror(errno));
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  set_firmware_chunk_length(chunk, static_cast<uint32_t>(got));
  Result<> sent = connection.send_command(kFrameFirmwareChunk, chunk, sizeof chunk);
  if (!sent.ok()) return Result<uint32_t>::error(sent.code, sent.message);
  return Result<uint32_t>::ok_with(static_cast<uint32_t>(got));
}

}  // namespace

void Commander::set_firmware_pass_phrase(std::string phrase) {
  firmware_pass_phrase = std::move(phrase);
}

void Commander::release_stale_transfers(uint32_t keep) {
  // A lamp that reconnects comes back under a new detect id: the transfer of
  // the old one would never be continued, and would hold its descriptor for
  // the life of the process.
  for (auto it = firmware_updates.begin(); it != firmware_updates.end();) {
    if (it->first != keep && !registry().get_device(it->first).ok()) {
      log_message(LOG_INFO, "Commander: lamp %u is gone, its firmware transfer is released",
                  it->first);
      it = firmware_updates.erase(it);
    } else {
      ++it;
    }
  }
}

Result<> Commander::get_required_update() {
  release_stale_transfers(0);
  Result<std::vector<std::weak_ptr<Connection>>> handles = registry().get_all_connections();
  if (!handles.ok()) return without_value(handles);
  if (firmware_pass_phrase.empty()) return error(FAILURE, "firmware pass phrase not set");
  const std::string path = board_path(kFirmwarePath);
  for (const std::weak_ptr<Connection>& handle : *handles.value) {
    // Looked at again for each lamp: the size offered is the file's now.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return file_not_found();
    Result<uint32_t> size = firmware_size(st);
    if (!size.ok()) return without_value(size);
    std::printf("lamp firmware_size: %u\n", *size.value);
    std::fflush(stdout);
    std::shared_ptr<Connection> connection = handle.lock();
    if (!connection) continue;
    Result<> sent = send_offer(*connection, *size.value, firmware_pass_phrase);
    if (!sent.ok()) log_message(LOG_ERR, "Commander::get_required_update %s", sent.message.c_str());
  }
  return Result<>();
}

Result<> Commander::update_lamp_firmware(uint32_t detect_id) {
  release_stale_transfers(detect_id);
  Result<LampRecord> record = registry().get_device(detect_id);
  if (!record.ok()) return without_value(record);
  if (compare_firmware_version(record.value->firmware_version()) <= 0) {
    return error(UNAVAILABLE, "no update required.");
  }
  Result<std::weak_ptr<Connection>> link = registry().get_connection(detect_id);
  if (!link.ok()) return without_value(link);
  if (link.value->expired()) return disconnected();
  if (firmware_pass_phrase.empty()) return error(FAILURE, "firmware pass phrase not set");

  // Opened once and examined through the descriptor: the size offered is
  // the size of the bytes sent, even if the file is replaced meanwhile.
  // Non-blocking, so a FIFO in its place cannot hold up the receiver.
  OwnedFd fd(::open(board_path(kFirmwarePath).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return system_error("Error opening firmware file: ", errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return file_not_found();
  Result<uint32_t> size = firmware_size(st);
  if (!size.ok()) return without_value(size);

  std::shared_ptr<Connection> connection = link.value->lock();
  if (!connection) return disconnected();
  Result<> offered = send_offer(*connection, *size.value, firmware_pass_phrase);
  if (!offered.ok()) return offered;
  // The lamp starts over with this offer, so a transfer still open for it
  // must never send another chunk, whatever happens next.
  if (auto previous = firmware_updates.find(detect_id); previous != firmware_updates.end()) {
    log_message(LOG_WARNING, "Commander: update already in progress for %u, closing the previous fd",
                detect_id);
    firmware_updates.erase(previous);
  }

  FirmwareUpdateContext transfer;
  transfer.detect_id = detect_id;
  transfer.size = *size.value;
  transfer.fd = std::move(fd);
  Result<uint32_t> sent = send_chunk(*connection, transfer);
  if (!sent.ok()) return without_value(sent);
  // A first chunk shorter than a whole one leaves the transfer open too: the
  // end frame follows the lamp's next progress report.
  transfer.offset = *sent.value;
  firmware_updates.emplace(detect_id, std::move(transfer));
  return Result<>();
}

Result<> Commander::continued_update_lamp_firmware(uint32_t detect_id) {
  release_stale_transfers(detect_id);
  auto transfer = firmware_updates.find(detect_id);
  if (transfer == firmware_updates.end()) return no_context();
  // Every failure ends the transfer; a new request starts it from the beginning.
  auto end_with = [&](const Result<>& failure) {
    firmware_updates.erase(transfer);
    return failure;
  };
  Result<std::weak_ptr<Connection>> link = registry().get_connection(detect_id);
  if (!link.ok()) return end_with(without_value(link));
  std::shared_ptr<Connection> connection = link.value->lock();
  if (!connection) return end_with(disconnected());
  Result<uint32_t> sent = send_chunk(*connection, transfer->second);
  if (!sent.ok()) return end_with(without_value(sent));
  transfer->second.offset += *sent.value;
  if (*sent.value == kFirmwareChunkDataSize) return Result<>();
  firmware_updates.erase(transfer);
  return connection->send_command(kFrameFirmwareEnd, nullptr, 0);
}

Result<> Commander::cancel_update_lamp_firmware(uint32_t detect_id) {
  release_stale_transfers(detect_id);
  if (firmware_updates.erase(detect_id) == 0) return no_context();
  return Result<>();
}
