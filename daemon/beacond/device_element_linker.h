// The registry of the lamps beacond currently knows. Every bound lamp is
// registered under a fresh detect id (from 1, never reused while the process
// runs) with its LampRecord, its needs-update flag and a weak link to its
// Connection; registrations are indexed by MAC text (the newest one per MAC)
// and by configured lamp id. Registering and unregistering are reported to
// statehub at once, still under the registry's exclusive lock, so statehub's
// list of existing lamps follows the registry.
//
// The registry never owns a Connection; it never stops one while holding its
// lock. Lock order: Commander's connection lock, this registry's lock, a
// connection's state mutex.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "result.h"
#include "singleton_adapter.h"
#include "wire_protocol.h"

namespace grpc {
class ChannelInterface;
}
class Connection;

// The detect id after `last`; skips 0 when the counter wraps.
uint32_t next_detect_id(uint32_t last);

class DeviceElementLinker : public SingletonAdapter<DeviceElementLinker> {
 public:
  class ExistLampsWriter;

  DeviceElementLinker();
  virtual ~DeviceElementLinker();
  DeviceElementLinker(const DeviceElementLinker&) = delete;
  DeviceElementLinker& operator=(const DeviceElementLinker&) = delete;

  // Creates the statehub writer; call before any other thread uses the
  // registry. Without it the registry works on its maps alone.
  Result<> init(std::shared_ptr<grpc::ChannelInterface> channel);

  // The value carries the new detect id even when the statehub report
  // fails (code and message are then the report's).
  Result<uint32_t> register_device(const LampRecord& record, bool needs_update);
  Result<> unregister_device(const std::string& mac);
  Result<> unregister_device_by_id(uint32_t detect_id);

  Result<LampRecord> get_device(uint32_t detect_id);
  Result<> has_device(const std::string& mac);
  Result<uint32_t> get_detect_id(const std::string& mac);
  Result<std::vector<uint32_t>> get_detect_ids(uint32_t lamp_id);

  Result<> link_connection(const std::string& mac, const std::shared_ptr<Connection>& connection);
  Result<> unlink_connection(const std::string& mac);
  // Erases the link and stops the connection after the lock is released.
  Result<> close_connection(const std::string& mac);
  Result<> copy_link(uint32_t detect_id, const std::string& mac);
  Result<std::weak_ptr<Connection>> get_connection(uint32_t detect_id);
  // Alive, parent and Connected links, in detect-id order.
  Result<std::vector<std::weak_ptr<Connection>>> get_parent_connections();
  // Every link in detect-id order, expired ones included.
  Result<std::vector<std::weak_ptr<Connection>>> get_all_connections();
  Result<std::vector<uint32_t>> find_link_ids(uint32_t detect_id);

  // ReadyCommander, then every registered lamp again, under the exclusive
  // lock; stops at the first failure.
  Result<> resync();

 private:
  // Under the exclusive lock.
  Result<> write_info_locked(uint32_t detect_id, const LampRecord* record, uint32_t lamp_id,
                             bool needs_update);

  std::map<uint32_t, LampRecord> devices;
  std::map<std::string, uint32_t> mac_index;
  std::map<uint32_t, std::vector<uint32_t>> lamp_index;
  std::map<uint32_t, std::weak_ptr<Connection>> links;
  std::map<uint32_t, bool> update_flags;
  uint32_t last_detect_id = 0;
  std::shared_mutex mutex;
  std::unique_ptr<ExistLampsWriter> writer;
};
