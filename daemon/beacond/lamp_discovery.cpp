/*
 * Stateless helpers around the fixed lamp interface: its index, the station's own link-local
 * address, and building, printing and comparing IPv6 socket addresses. They also check that a TCP
 * peer is link-local on that interface, read a discovery datagram as an ImLamp and apply the
 * Ethernet lamp-id range. Each call reads the interface list or index afresh.
 */
#include "lamp_discovery.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>

#include <cerrno>
#include <cstring>

#include "daemon_log.h"
#include "lamp_payloads.h"

unsigned lamp_interface_index() { return if_nametoindex(kLampInterface); }

int get_link_local_address(sockaddr_in6* out) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    log_message(LOG_ERR, "getifaddrs failed: %s", std::strerror(errno));
    return -1;
  }
  int found = -1;
  for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET6) continue;
    // This is a prefix match, so any interface whose name begins with eth0 (eth01, say) also
    // passes, and the first one with a link-local address wins.
    if (entry->ifa_name == nullptr ||
        std::strncmp(entry->ifa_name, kLampInterface, std::strlen(kLampInterface)) != 0) {
      continue;
    }
    const auto* address = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
    const uint8_t* bytes = address->sin6_addr.s6_addr;
    // This is the fe80::/10 test: the first byte is 0xfe and the second byte's top two bits are
    // 10, so fe80 through febf match.
    if (bytes[0] == 0xfe && (bytes[1] & 0xc0) == 0x80) {
      *out = *address;
      found = 0;
      break;
    }
  }
  // The list is freed whether or not an address was found; `out` already holds a copy of the
  // match.
  freeifaddrs(list);
  return found;
}

std::optional<sockaddr_in6> ipv6_socket_address(const std::string& text, uint32_t scope,
                                                uint16_t port) {
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_port = htons(port);
  // A link-local address is only usable with its scope. inet_pton does not accept a %zone suffix,
  // so text carrying one gives nothing.
  address.sin6_scope_id = scope;
  if (inet_pton(AF_INET6, text.c_str(), &address.sin6_addr) != 1) return std::nullopt;
  return address;
}

std::string address_text(const sockaddr_in6& address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (inet_ntop(AF_INET6, &address.sin6_addr, text, sizeof text) == nullptr) return "";
  return text;
}

bool same_host(const sockaddr_in6& a, const sockaddr_in6& b) {
  // Ports are left out so that a lamp's datagram and its TCP connection, which come from different
  // ports, still compare as one host.
  return a.sin6_family == AF_INET6 && b.sin6_family == AF_INET6 &&
         std::memcmp(&a.sin6_addr, &b.sin6_addr, sizeof a.sin6_addr) == 0 &&
         a.sin6_scope_id == b.sin6_scope_id;
}

bool is_lamp_peer(const sockaddr_in6& peer) {
  // A missing eth0 gives index 0, which is refused explicitly so that a peer with scope 0 never
  // passes as a lamp.
  const unsigned index = lamp_interface_index();
  return peer.sin6_family == AF_INET6 && IN6_IS_ADDR_LINKLOCAL(&peer.sin6_addr) && index != 0 &&
         peer.sin6_scope_id == index;
}

std::optional<DiscoveryRecord> read_imlamp(const uint8_t* data, size_t size) {
  std::optional<DiscoveryRecord> record = DiscoveryRecord::from_datagram(data, size);
  if (!record) {
    log_message(LOG_WARNING, "too short negotiation message: %d bytes", static_cast<int>(size));
    return std::nullopt;
  }
  record->terminate_texts();
  if (record->record_type() != kRecordImLamp) {
    log_message(LOG_WARNING, "unknown command: %x", record->record_type());
    return std::nullopt;
  }
  return record;
}

bool ethernet_range_admits(uint32_t range_type, uint32_t lamp_id) {
  uint8_t base = 0;
  // A type outside 1..8 has no base, and then every id is admitted.
  if (!lamp_id_range_base(range_type, base)) return true;
  const uint32_t low = base;
  // A block holds 16 ids; for example, type 2 gives base 16 and admits 16 to 31.
  const uint32_t high = low + 15;
  if (lamp_id >= low && lamp_id <= high) return true;
  log_message(LOG_NOTICE, "lamp id %u outside configured range %u-%u; ignoring", lamp_id, low, high);
  return false;
}
