// The station's side of lamp discovery, as far as it does not need the
// Commander: its own link-local address on "eth0", the reading of a received
// ImLamp, the Ethernet lamp-id range filter and the sender checks.
//
// Discovery is unauthenticated multicast, so the station trusts a datagram
// only as far as its source address goes: a lamp is answered only when the
// datagram comes from the link-local address it names, and a registered lamp
// is dropped only when the datagram comes from its own TCP peer address.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "wire_protocol.h"

// The fixed discovery interface.
inline constexpr const char* kLampInterface = "eth0";

// Interface index of "eth0"; 0 when it does not exist.
unsigned lamp_interface_index();

// The first IPv6 address of an interface whose name begins with "eth0" and
// that lies in fe80::/10, as a full socket address (scope included).
// 0, or -1 when there is none or the interface list cannot be read.
int get_link_local_address(sockaddr_in6* out);

// An IPv6 socket address from address text (no zone), scope and port;
// nothing when the text is not an IPv6 address.
std::optional<sockaddr_in6> ipv6_socket_address(const std::string& text, uint32_t scope,
                                                uint16_t port);

// Address text without port or zone ("" when it cannot be converted).
std::string address_text(const sockaddr_in6& address);

// Same address and same scope; ports are not compared.
bool same_host(const sockaddr_in6& a, const sockaddr_in6& b);

// An accepted TCP peer may be a lamp only when it is link-local on "eth0".
bool is_lamp_peer(const sockaddr_in6& peer);

// A received datagram as an ImLamp record with its texts terminated. Too
// short and foreign records give nothing and are logged.
std::optional<DiscoveryRecord> read_imlamp(const uint8_t* data, size_t size);

// Whether the configured Ethernet range (type 1..8 = ids (type-1)*16 to
// +15; any other type: no limit) admits `lamp_id`; a refusal is logged.
bool ethernet_range_admits(uint32_t range_type, uint32_t lamp_id);
