/*
 * Keeps the registry's maps under one shared mutex: lookups take it shared, every change takes it
 * exclusive, and each registration or unregistration is written to statehub through the writer
 * before that lock is released. A detect id keys devices, update_flags and links, and mac_index
 * and lamp_index lead from a MAC or lamp id to it. Methods that look inside connections take
 * strong references under the lock but drop them after it. close_connection stops a connection
 * only once the lock is gone, so connection threads that call back into the registry are never
 * waited for while it is held.
 */
#include "device_element_linker.h"

#include <algorithm>
#include <mutex>

#include "connection.h"
#include "daemon_log.h"
#include "exist_lamps_writer.h"
#include "lamp_info.h"
#include "timing.h"

namespace {

using Shared = std::shared_lock<std::shared_mutex>;
using Exclusive = std::unique_lock<std::shared_mutex>;

// Builds a NOT_FOUND result of any value type; the message is empty unless one is given.
template <typename T>
Result<T> not_found(std::string message = "") {
  return Result<T>::error(NOT_FOUND, std::move(message));
}

const char* const kNoSource = "source Connection not found";

}  // namespace

// Wraps past the top of the range without yielding 0: last 0 gives 1, and last 0xFFFFFFFF gives 0,
// which becomes 1.
uint32_t next_detect_id(uint32_t last) {
  uint32_t next = last + 1;
  return next == 0 ? 1 : next;
}

DeviceElementLinker::DeviceElementLinker() = default;

DeviceElementLinker::~DeviceElementLinker() { writer.reset(); }

Result<> DeviceElementLinker::init(std::shared_ptr<grpc::ChannelInterface> channel) {
  writer = std::make_unique<ExistLampsWriter>(std::move(channel));
  return Result<>();
}

// Succeeds without a call when init() never ran. A registration sends the full LampInfo from
// make_lamp_info; an unregistration passes a null record and sends only the detect id and lamp_id.
Result<> DeviceElementLinker::write_info_locked(uint32_t detect_id, const LampRecord* record,
                                                uint32_t lamp_id, bool needs_update) {
  if (!writer) return Result<>();
  qx7::LampInfo info;
  if (record != nullptr) {
    info = make_lamp_info(detect_id, *record, needs_update);
  } else {
    // An unregistration names the lamp only.
    info.set_detect_id(detect_id);
    info.set_lamp_id(lamp_id);
  }
  return writer->write(info);
}

Result<uint32_t> DeviceElementLinker::register_device(const LampRecord& record, bool needs_update) {
  Exclusive lock(mutex);
  const uint32_t detect_id = next_detect_id(last_detect_id);
  last_detect_id = detect_id;
  devices[detect_id] = record;
  // A second registration of the same MAC takes over this entry, while the older one stays in
  // devices and lamp_index under its own id.
  mac_index[record.mac()] = detect_id;
  lamp_index[record.lamp_id()].push_back(detect_id);
  update_flags[detect_id] = needs_update;
  // The report runs under the exclusive lock, so statehub receives registrations in the order
  // their ids were handed out.
  Result<> written = write_info_locked(detect_id, &record, 0, needs_update);
  // The id is the caller's even when the report failed.
  Result<uint32_t> result;
  result.code = written.code;
  result.message = written.message;
  result.value = detect_id;
  return result;
}

Result<> DeviceElementLinker::unregister_device_by_id(uint32_t detect_id) {
  Exclusive lock(mutex);
  auto it = devices.find(detect_id);
  if (it == devices.end()) return not_found<NoValue>("Not found: " + std::to_string(detect_id));
  const std::string mac = it->second.mac();
  const uint32_t lamp_id = it->second.lamp_id();
  devices.erase(it);
  // A newer registration of the same MAC keeps its index entry.
  auto by_mac = mac_index.find(mac);
  if (by_mac != mac_index.end() && by_mac->second == detect_id) mac_index.erase(by_mac);
  update_flags.erase(detect_id);
  // operator[] leaves the entry in place even when its list becomes empty, so get_detect_ids then
  // succeeds with no ids.
  auto& ids = lamp_index[lamp_id];
  auto pos = std::find(ids.begin(), ids.end(), detect_id);
  if (pos != ids.end()) ids.erase(pos);
  // Only this id's link goes; copies made by copy_link under other ids remain.
  links.erase(detect_id);
  return write_info_locked(detect_id, nullptr, lamp_id, false);
}

Result<> DeviceElementLinker::unregister_device(const std::string& mac) {
  // Resolves the MAC under the shared lock first, then unregister_device_by_id takes the exclusive
  // lock to remove that id.
  Result<uint32_t> id = get_detect_id(mac);
  if (!id.ok()) return not_found<NoValue>("Not found: " + mac);
  return unregister_device_by_id(*id.value);
}

Result<LampRecord> DeviceElementLinker::get_device(uint32_t detect_id) {
  Shared lock(mutex);
  auto it = devices.find(detect_id);
  if (it == devices.end()) return not_found<LampRecord>();
  return Result<LampRecord>::ok_with(it->second);
}

Result<> DeviceElementLinker::has_device(const std::string& mac) {
  Shared lock(mutex);
  if (mac_index.count(mac) == 0) return not_found<NoValue>();
  return Result<>();
}

Result<uint32_t> DeviceElementLinker::get_detect_id(const std::string& mac) {
  Shared lock(mutex);
  auto it = mac_index.find(mac);
  if (it == mac_index.end()) return not_found<uint32_t>();
  return Result<uint32_t>::ok_with(it->second);
}

Result<std::vector<uint32_t>> DeviceElementLinker::get_detect_ids(uint32_t lamp_id) {
  Shared lock(mutex);
  auto it = lamp_index.find(lamp_id);
  if (it == lamp_index.end()) return not_found<std::vector<uint32_t>>();
  return Result<std::vector<uint32_t>>::ok_with(it->second);
}

Result<> DeviceElementLinker::link_connection(const std::string& mac,
                                              const std::shared_ptr<Connection>& connection) {
  Exclusive lock(mutex);
  auto it = mac_index.find(mac);
  if (it == mac_index.end()) return not_found<NoValue>();
  // Replaces any earlier link for the MAC's newest detect id; the registry keeps only a weak
  // reference.
  links[it->second] = connection;
  return Result<>();
}

Result<> DeviceElementLinker::unlink_connection(const std::string& mac) {
  Exclusive lock(mutex);
  auto it = mac_index.find(mac);
  if (it == mac_index.end()) return not_found<NoValue>(kNoSource + mac);
  // Succeeds whether or not the id had a link.
  links.erase(it->second);
  return Result<>();
}

Result<> DeviceElementLinker::close_connection(const std::string& mac) {
  std::shared_ptr<Connection> closing;
  {
    Exclusive lock(mutex);
    auto it = mac_index.find(mac);
    if (it == mac_index.end()) return not_found<NoValue>(kNoSource + mac);
    // An expired link is erased too; closing then stays null and nothing is stopped.
    auto link = links.find(it->second);
    if (link != links.end()) {
      closing = link->second.lock();
      links.erase(link);
    }
  }
  // stop() joins the connection's threads, which may wait for this lock.
  if (closing) closing->stop();
  return Result<>();
}

Result<> DeviceElementLinker::copy_link(uint32_t detect_id, const std::string& mac) {
  Exclusive lock(mutex);
  auto it = mac_index.find(mac);
  if (it == mac_index.end()) return not_found<NoValue>(kNoSource + mac);
  // operator[] inserts an empty link under the source id when it has none, so detect_id then gets
  // an expired one.
  std::weak_ptr<Connection> source = links[it->second];
  links[detect_id] = source;
  return Result<>();
}

Result<std::weak_ptr<Connection>> DeviceElementLinker::get_connection(uint32_t detect_id) {
  Shared lock(mutex);
  auto it = links.find(detect_id);
  if (it == links.end()) return not_found<std::weak_ptr<Connection>>();
  return Result<std::weak_ptr<Connection>>::ok_with(it->second);
}

Result<std::vector<std::weak_ptr<Connection>>> DeviceElementLinker::get_parent_connections() {
  std::vector<std::weak_ptr<Connection>> found;
  // Strong references taken under the lock are dropped only after it: were
  // one the last owner, its stop() would wait for threads that may be
  // waiting for this lock.
  std::vector<std::shared_ptr<Connection>> held;
  {
    Shared lock(mutex);
    for (const auto& [id, link] : links) {
      std::shared_ptr<Connection> c = link.lock();
      if (!c) continue;
      // Expired links are skipped, and only the weak links go into the result.
      if (c->is_parent() && c->get_state() == ConnectionState::Connected) found.push_back(link);
      held.push_back(std::move(c));
    }
  }
  // No match is NOT_FOUND rather than an empty success.
  if (found.empty()) return not_found<std::vector<std::weak_ptr<Connection>>>("No parent connection found");
  return Result<std::vector<std::weak_ptr<Connection>>>::ok_with(std::move(found));
}

Result<std::vector<std::weak_ptr<Connection>>> DeviceElementLinker::get_all_connections() {
  Shared lock(mutex);
  if (links.empty()) return not_found<std::vector<std::weak_ptr<Connection>>>("No connection found");
  std::vector<std::weak_ptr<Connection>> all;
  // No strong reference is taken here, so nothing has to be held past the lock.
  for (const auto& [id, link] : links) all.push_back(link);
  return Result<std::vector<std::weak_ptr<Connection>>>::ok_with(std::move(all));
}

Result<std::vector<uint32_t>> DeviceElementLinker::find_link_ids(uint32_t detect_id) {
  std::vector<uint32_t> ids;
  std::vector<std::shared_ptr<Connection>> held;  // dropped after the lock, as above
  {
    Shared lock(mutex);
    for (const auto& [id, link] : links) {
      std::shared_ptr<Connection> c = link.lock();
      if (!c) continue;
      // Matches on the connection's own detect id, so the result lists every id linked to it,
      // copy_link copies included, in ascending order.
      if (c->get_detect_id() == detect_id) ids.push_back(id);
      held.push_back(std::move(c));
    }
  }
  if (ids.empty()) return not_found<std::vector<uint32_t>>("No connection link found");
  return Result<std::vector<uint32_t>>::ok_with(std::move(ids));
}

Result<> DeviceElementLinker::resync() {
  Exclusive lock(mutex);
  if (!writer) return Result<>();
  // The whole resync, ReadyCommander included, holds the exclusive lock, so no registration,
  // unregistration or lookup can run between the ready call and the writes.
  Result<> ready = writer->ready_commander(timing().resync_ready_deadline);
  if (!ready.ok()) return ready;
  for (const auto& [detect_id, record] : devices) {
    auto flag = update_flags.find(detect_id);
    // An id with no flag entry counts as not needing an update.
    bool needs_update = flag != update_flags.end() && flag->second;
    Result<> written = writer->write(make_lamp_info(detect_id, record, needs_update));
    // Lamps after the failing one are not written.
    if (!written.ok()) return written;
  }
  log_message(LOG_NOTICE, "DeviceElementLinker: resynced %u lamps with statehub",
              static_cast<unsigned>(devices.size()));
  return Result<>();
}
