/*
 * Lists Ethernet-type interfaces backed by a real device by walking /sys/class/net. Byte totals
 * come from /proc/net/dev, with each interface's sysfs statistics as the fallback. Link state and
 * speed come from sysfs, and IPv4 addresses from the HostApi. The address list is fetched at most
 * once per call, and only once some interface qualifies.
 */
#include "agent/metrics/network.h"

#include "agent/metrics/sys_text.h"
#include "agent/metrics/sysfs_path.h"
#include "common/base/text.h"
#include "platform/small_file.h"

namespace orvel::agent {
namespace {

constexpr int64_t kArphrdEther = 1;

// Counts an interface as Wi-Fi when it has a phy80211 link, a wireless folder or DEVTYPE=wlan in
// its uevent. The link and folder checks run before the uevent file is read.
bool is_wireless(const Roots& roots, const std::string& dir) {
  // phy80211 is a link to the radio; wireless a folder of the old extensions.
  if (!read_link_text(roots.path(dir + "/phy80211")).empty() || path_exists(roots.path(dir + "/wireless")))
    return true;
  return read_small_text(roots.path(dir + "/uevent"), kMaxProcTextBytes).find("DEVTYPE=wlan") != std::string::npos;
}

}  // namespace

std::map<std::string, std::pair<uint64_t, uint64_t>> parse_net_dev(std::string_view text) {
  std::map<std::string, std::pair<uint64_t, uint64_t>> out;
  for (const std::string& text_line : split_lines(text)) {
    std::string_view line = text_line;
    // Names cannot hold ':', and large counters can touch it ("eth0:1234").
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view name = line.substr(0, colon);
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    // After the colon, eight receive counters come before the transmit ones, so field 0 is
    // received bytes and field 8 is sent bytes. Lines without a colon or with fewer than nine
    // fields are skipped.
    std::vector<std::string_view> f = split_words(line.substr(colon + 1));
    if (name.empty() || f.size() < 9) continue;
    std::optional<uint64_t> rx = parse_u64(f[0]);
    std::optional<uint64_t> tx = parse_u64(f[8]);
    // An unparsable count drops that interface; a repeated name keeps the last line's values.
    if (rx && tx) out[std::string(name)] = {*rx, *tx};
  }
  return out;
}

std::vector<NetIf> collect_network(const Roots& roots, HostApi& host) {
  std::vector<NetIf> out;
  auto totals = parse_net_dev(read_small_text(roots.path("/proc/net/dev"), kMaxProcTextBytes));
  std::vector<Ipv4Address> addresses;
  bool addresses_read = false;

  for (const std::string& name : list_folder(roots.path("/sys/class/net"))) {
    std::string dir = follow_link(roots, "/sys/class/net/" + name);
    // Interfaces resolving under /sys/devices/virtual are dropped. So are those with no device
    // link and any type other than 1 (ARPHRD_ETHER).
    if (dir.rfind("/sys/devices/virtual/", 0) == 0) continue;
    if (read_link_text(roots.path(dir + "/device")).empty()) continue;
    if (read_sys_i64(roots.path(dir + "/type")) != kArphrdEther) continue;

    NetIf n;
    n.name = name;
    n.kind = is_wireless(roots, dir) ? "wifi" : "ethernet";
    auto t = totals.find(name);
    if (t != totals.end()) {
      n.rx_bytes = t->second.first;
      n.tx_bytes = t->second.second;
    } else {  // another network namespace's /proc: ask sysfs
      // A missing or unreadable sysfs counter reads as 0.
      n.rx_bytes = static_cast<uint64_t>(read_sys_i64(roots.path(dir + "/statistics/rx_bytes")).value_or(0));
      n.tx_bytes = static_cast<uint64_t>(read_sys_i64(roots.path(dir + "/statistics/tx_bytes")).value_or(0));
    }
    std::string state = read_sys_text(roots.path(dir + "/operstate"));
    // Some drivers never set operstate; their carrier still tells.
    n.up = state == "up" || (state == "unknown" && read_sys_text(roots.path(dir + "/carrier")) == "1");
    // Speed is read only while up. A down link keeps speed_mbps 0, while an up link whose speed is
    // missing or not positive gets NaN.
    if (n.up) {
      std::optional<int64_t> speed = read_sys_i64(roots.path(dir + "/speed"));  // EINVAL while down or unknown
      n.speed_mbps = speed && *speed > 0 ? static_cast<double>(*speed) : kNoValue;
    }
    // Asked on the first interface that passes the filters, so a host with none never calls
    // ipv4_addresses.
    if (!addresses_read) {
      addresses = host.ipv4_addresses();
      addresses_read = true;
    }
    for (const Ipv4Address& a : addresses) {
      // An address with a label is listed under "eth0:1".
      std::string_view owner = a.interface;
      // Cuts at the first ':', so "eth0:1" matches eth0; a name without ':' stays whole because
      // find gives npos.
      owner = owner.substr(0, owner.find(':'));
      if (owner == name) n.ips.push_back(a.address);
    }
    out.push_back(std::move(n));
  }
  return out;
}

}  // namespace orvel::agent
