/*
 * Tests collect_network, which lists physical network interfaces from a sysfs and /proc tree
 * together with the addresses a host API reports. It also tests parse_net_dev on /proc/net/dev
 * text. The main fixture mixes wired, wireless and virtio interfaces with virtual and non-Ethernet
 * ones that must be left out. Each expected row carries a kind, an up flag, a speed in Mbit/s (NaN
 * when unknown, 0 when down), receive and transmit byte totals and IPv4 addresses. The expected
 * rows come out in name order.
 */
#include "agent/metrics/network.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/small_file.h"
#include "tests/agent/fixture_tree.h"

namespace orvel::agent {
namespace {

// The PCI root shared by the fixture's device paths.
const std::string kPci = "/sys/devices/pci0000:00";

// Each interface is a /sys/class/net symlink into a device folder holding type, operstate and
// speed files. Physical ones also have a device link, and wlp2s0's phy80211 link is what the test
// expects to mark it as Wi-Fi. lo, docker0 and veth1a2b sit under devices/virtual with no device
// link. ib0 has a device link, but its type is 32 rather than 1.
std::vector<FixtureEntry> net_tree() {
  return {
      // Wired, up at 1 Gbit/s, with a labelled second address.
      link("/sys/class/net/eth0", "../../devices/pci0000:00/0000:00:1f.6/net/eth0"),
      link(kPci + "/0000:00:1f.6/net/eth0/device", "../../../0000:00:1f.6"),
      file(kPci + "/0000:00:1f.6/net/eth0/type", "1\n"),
      file(kPci + "/0000:00:1f.6/net/eth0/operstate", "up\n"),
      file(kPci + "/0000:00:1f.6/net/eth0/speed", "1000\n"),
      // Wi-Fi, disconnected.
      link("/sys/class/net/wlp2s0", "../../devices/pci0000:00/0000:02:00.0/net/wlp2s0"),
      link(kPci + "/0000:02:00.0/net/wlp2s0/device", "../../../0000:02:00.0"),
      link(kPci + "/0000:02:00.0/net/wlp2s0/phy80211", "../../ieee80211/phy0"),
      file(kPci + "/0000:02:00.0/net/wlp2s0/type", "1\n"),
      file(kPci + "/0000:02:00.0/net/wlp2s0/operstate", "down\n"),
      // virtio: up, speed -1; a driver that leaves operstate unknown.
      link("/sys/class/net/ens3", "../../devices/pci0000:00/0000:00:03.0/virtio2/net/ens3"),
      link(kPci + "/0000:00:03.0/virtio2/net/ens3/device", "../../../virtio2"),
      file(kPci + "/0000:00:03.0/virtio2/net/ens3/type", "1\n"),
      file(kPci + "/0000:00:03.0/virtio2/net/ens3/operstate", "unknown\n"),
      file(kPci + "/0000:00:03.0/virtio2/net/ens3/carrier", "1\n"),
      file(kPci + "/0000:00:03.0/virtio2/net/ens3/speed", "-1\n"),
      // Not physical: loopback, a bridge, a veth pair end, an InfiniBand port.
      link("/sys/class/net/lo", "../../devices/virtual/net/lo"),
      file("/sys/devices/virtual/net/lo/type", "772\n"),
      link("/sys/class/net/docker0", "../../devices/virtual/net/docker0"),
      file("/sys/devices/virtual/net/docker0/type", "1\n"),
      file("/sys/devices/virtual/net/docker0/operstate", "up\n"),
      link("/sys/class/net/veth1a2b", "../../devices/virtual/net/veth1a2b"),
      file("/sys/devices/virtual/net/veth1a2b/type", "1\n"),
      link("/sys/class/net/ib0", "../../devices/pci0000:00/0000:05:00.0/net/ib0"),
      link(kPci + "/0000:05:00.0/net/ib0/device", "../../../0000:05:00.0"),
      file(kPci + "/0000:05:00.0/net/ib0/type", "32\n"),
      file("/proc/net/dev",
           "Inter-|   Receive                                                |  Transmit\n"
           " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop fifo colls "
           "carrier compressed\n"
           "    lo:    3267      29    0    0    0     0          0         0     3267      29    0    0    0     0 "
           "      0          0\n"
           "  eth0:12345678901 4223    0    0    0     0          0         0   148041    2136    0    0    0     0 "
           "      0          0\n"
           "wlp2s0:     500       5    0    0    0     0          0         0      600       6    0    0    0     0 "
           "      0          0\n"),
      // ens3 is missing from this namespace's /proc: sysfs has its totals.
      file(kPci + "/0000:00:03.0/virtio2/net/ens3/statistics/rx_bytes", "77\n"),
      file(kPci + "/0000:00:03.0/virtio2/net/ens3/statistics/tx_bytes", "88\n"),
  };
}

TEST(Network, ListsPhysicalInterfacesWithStateSpeedAndTotals) {
  FixtureTree tree(net_tree());
  FakeHostApi host;
  // eth0:1 is a labelled alias, and its address is expected on eth0 after the base address. lo's
  // address has no matching row.
  host.addresses = {{"lo", "127.0.0.1"}, {"eth0", "192.168.1.10"}, {"eth0:1", "10.0.0.5"}, {"ens3", "192.0.2.2"}};
  std::vector<NetIf> n = collect_network(tree.roots(), host);
  ASSERT_EQ(n.size(), 3u);  // no lo, docker0, veth or InfiniBand

  EXPECT_EQ(n[0].name, "ens3");
  EXPECT_EQ(n[0].kind, "ethernet");
  EXPECT_TRUE(n[0].up);  // operstate unknown with carrier
  // The speed file reads -1, which becomes NaN rather than a number.
  EXPECT_TRUE(std::isnan(n[0].speed_mbps));
  // The expected totals, 77 and 88, are the values of ens3's sysfs statistics files.
  EXPECT_EQ(n[0].rx_bytes, 77u);
  EXPECT_EQ(n[0].tx_bytes, 88u);
  EXPECT_EQ(n[0].ips, (std::vector<std::string>{"192.0.2.2"}));

  EXPECT_EQ(n[1].name, "eth0");
  EXPECT_TRUE(n[1].up);
  EXPECT_DOUBLE_EQ(n[1].speed_mbps, 1000);
  EXPECT_EQ(n[1].rx_bytes, 12345678901u);  // the counter touches the colon
  EXPECT_EQ(n[1].tx_bytes, 148041u);
  EXPECT_EQ(n[1].ips, (std::vector<std::string>{"192.168.1.10", "10.0.0.5"}));

  EXPECT_EQ(n[2].name, "wlp2s0");
  EXPECT_EQ(n[2].kind, "wifi");
  EXPECT_FALSE(n[2].up);
  EXPECT_EQ(n[2].speed_mbps, 0);  // down: 0, not unknown
  EXPECT_EQ(n[2].rx_bytes, 500u);
  // The host list gives wlp2s0 no address.
  EXPECT_TRUE(n[2].ips.empty());
}

TEST(Network, NetDevSkipsHeadersAndMalformedLines) {
  auto t = parse_net_dev(
      "Inter-|   Receive\n"
      " face |bytes\n"
      "  eth0: 1 2 3 4 5 6 7 8 9 10\n"
      "  bad: 1 2 3\n"
      "  neg: x 2 3 4 5 6 7 8 9 10\n");
  // Both header lines are skipped, as are a line with too few fields and one with a non-numeric
  // field.
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t["eth0"].first, 1u);
  // second is the ninth number, transmit bytes, which follows the eight receive fields.
  EXPECT_EQ(t["eth0"].second, 9u);
}

}  // namespace
}  // namespace orvel::agent

namespace orvel::agent {
namespace {

// Runs against the real system with Roots{""} and the system host API. It checks only rules that
// should hold on any machine: loopback is left out, every listed interface has a device link, and
// an interface that is down reports speed 0.
TEST(Network, ThisMachine) {
  auto host = make_system_host_api();
  for (const NetIf& n : collect_network(Roots{""}, *host)) {
    EXPECT_NE(n.name, "lo");
    EXPECT_TRUE(path_exists("/sys/class/net/" + n.name + "/device")) << n.name;
    if (!n.up) {
      EXPECT_EQ(n.speed_mbps, 0) << n.name;
    }
  }
}

}  // namespace
}  // namespace orvel::agent

namespace orvel::agent {
namespace {

// Uses the checked-in vm tree with its host facts loaded from that machine's TSV.
TEST(Network, VirtualMachineTree) {
  FakeHostApi host;
  load_host_tsv("vm", &host);
  std::vector<NetIf> n = collect_network(machine_roots("vm"), host);
  ASSERT_EQ(n.size(), 1u);  // not lo, ifb0 or ifb1
  EXPECT_EQ(n[0].name, "eth0");
  EXPECT_TRUE(n[0].up);
  EXPECT_TRUE(std::isnan(n[0].speed_mbps));  // virtio: -1
  EXPECT_GT(n[0].rx_bytes, 0u);
  EXPECT_EQ(n[0].ips, std::vector<std::string>{"192.0.2.2"});
}

}  // namespace
}  // namespace orvel::agent
