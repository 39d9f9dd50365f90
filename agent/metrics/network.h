// The machine's physical wired and wireless interfaces, every pass, with
// their byte totals, link state, speed and IPv4 addresses. The pass turns
// the totals into rates, keyed by `name`.
//
// An interface is listed when it is Ethernet-type (ARPHRD_ETHER) and has a
// real device behind it: lo, bridges, veth pairs, bonds, VLANs, tun/tap,
// ifb and every other interface under /sys/devices/virtual are left out.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/metrics/host_api.h"
#include "agent/metrics/no_value.h"
#include "agent/metrics/roots.h"

namespace orvel::agent {

struct NetIf {
  std::string name;          // kernel name: "eth0", "enp3s0", "wlp2s0"
  std::string kind;          // "wifi" or "ethernet"
  uint64_t rx_bytes = 0;     // received since the counters started
  uint64_t tx_bytes = 0;
  bool up = false;
  double speed_mbps = 0;     // link speed; 0 when down; NaN when up but unknown (Wi-Fi, virtio)
  std::vector<std::string> ips;  // IPv4 addresses, dotted, in the system's order
};

// /proc/net/dev: interface name -> {received bytes, sent bytes}.
std::map<std::string, std::pair<uint64_t, uint64_t>> parse_net_dev(std::string_view text);

// The physical interfaces in name order.
std::vector<NetIf> collect_network(const Roots& roots, HostApi& host);

}  // namespace orvel::agent
