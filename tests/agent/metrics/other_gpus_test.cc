/*
 * Tests how GPUs are found on Linux, alongside NVML, from a fixture sysfs tree of DRM cards and a
 * small pci.ids file. enumerate_dxgi_adapters reads that tree, and its list is passed straight to
 * collect_gpus_other, so the metrics test reads load and memory for the same four adapters.
 * Separate cases pin the integrated-GPU rule and the pci.ids lookup on their own.
 */
#include "agent/metrics/other_gpus.h"

#include <gtest/gtest.h>

#include <cmath>

#include "agent/metrics/pci_ids.h"
#include "tests/agent/fixture_tree.h"

namespace orvel::agent {
namespace {

// Every fixture PCI device sits under this one root; card() and gpu_tree() build all their paths
// from it.
const std::string kPci = "/sys/devices/pci0000:00";
constexpr uint64_t kGiB = 1ull << 30;

// A card of the DRM class: /sys/class/drm/<card> -> <pci device>/drm/<card>.
std::vector<FixtureEntry> card(const std::string& card_name, const std::string& address, const char* vendor,
                               const char* device) {
  // The class link climbs from /sys/class/drm to /sys, and the device link climbs from
  // <dev>/drm/<card>/device to the PCI root. Both therefore resolve inside the fixture to the same
  // device folder.
  std::string dev = kPci + "/" + address;
  return {link("/sys/class/drm/" + card_name, "../../devices/pci0000:00/" + address + "/drm/" + card_name),
          link(dev + "/drm/" + card_name + "/device", "../../../" + address), file(dev + "/vendor", vendor),
          file(dev + "/device", device)};
}

std::vector<FixtureEntry> gpu_tree() {
  std::vector<FixtureEntry> tree;
  // Concatenates each group of entries onto the one tree that the fixture is built from.
  auto add = [&](const std::vector<FixtureEntry>& entries) { tree.insert(tree.end(), entries.begin(), entries.end()); };
  add(card("card0", "0000:00:02.0", "0x8086\n", "0x9bc5\n"));  // i915: no name, no load
  add(card("card1", "0000:03:00.0", "0x1002\n", "0x73bf\n"));  // discrete amdgpu
  // The totals are written with std::to_string and carry no trailing newline, unlike the other
  // files. The 8 GiB expected later shows the reader takes both forms.
  add({file(kPci + "/0000:03:00.0/mem_info_vram_total", std::to_string(8 * kGiB)),
       file(kPci + "/0000:03:00.0/mem_info_vram_used", "1073741824\n"),
       file(kPci + "/0000:03:00.0/mem_info_gtt_total", std::to_string(16 * kGiB)),
       file(kPci + "/0000:03:00.0/gpu_busy_percent", "37\n")});
  add(card("card2", "0000:05:00.0", "0x1002\n", "0x1638\n"));  // APU with a 512 MiB carve-out
  // This card alone has gtt_used, which the metrics test reports as its used memory. Its load of
  // 130 is above 100, so the cap can be checked.
  add({file(kPci + "/0000:05:00.0/product_name", "AMD Radeon Graphics\n"),
       file(kPci + "/0000:05:00.0/mem_info_vram_total", "536870912\n"),
       file(kPci + "/0000:05:00.0/mem_info_vram_used", "100\n"),
       file(kPci + "/0000:05:00.0/mem_info_gtt_total", std::to_string(16 * kGiB)),
       file(kPci + "/0000:05:00.0/mem_info_gtt_used", "2000\n"),
       file(kPci + "/0000:05:00.0/gpu_busy_percent", "130\n")});
  // Left to NVML: the listing test expects this card to be absent.
  add(card("card3", "0000:01:00.0", "0x10de\n", "0x2684\n"));  // NVIDIA: NVML's
  add(card("card4", "0000:06:00.0", "0x8086\n", "0x56a0\n"));  // Arc, discrete by name
  // Not cards: a connector, a render node, the boot framebuffer.
  add({link("/sys/class/drm/card1-DP-1", "../../devices/pci0000:00/0000:03:00.0/drm/card1/card1-DP-1"),
       link("/sys/class/drm/renderD128", "../../devices/pci0000:00/0000:03:00.0/drm/renderD128"),
       link(kPci + "/0000:03:00.0/drm/renderD128/device", "../../../0000:03:00.0"),
       link("/sys/class/drm/card9", "../../devices/platform/simple-framebuffer.0/drm/card9"),
       link("/sys/devices/platform/simple-framebuffer.0/drm/card9/device", "../../../simple-framebuffer.0")});
  // Holds vendor lines, tab-indented device lines, a two-tab subsystem line and a class section.
  // The expected names show the bracketed part of a device line is used, prefixed by a short
  // vendor name: "DG2 [Arc A770]" gives "Intel Arc A770".
  tree.push_back(file("/usr/share/misc/pci.ids",
                "# pci.ids\n"
                "1002  Advanced Micro Devices, Inc. [AMD/ATI]\n"
                "\t1638  Cezanne [Radeon Vega Series / Radeon Vega Mobile Series]\n"
                "\t73bf  Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]\n"
                "\t\t1002 0e3a  Radeon RX 6900 XT\n"
                "8086  Intel Corporation\n"
                "\t56a0  DG2 [Arc A770]\n"
                "C 03  Display controller\n"
                "\t00  VGA compatible controller\n"));
  return tree;
}

// From the cases, Intel counts as integrated when the name has "Graphics", and AMD "Radeon
// Graphics" only below 4 GiB of VRAM: 4 GiB - 1 is integrated, 4 GiB is not. RX and PRO names are
// discrete even at 512 MiB, and NVIDIA and ASPEED never count.
TEST(OtherGpus, IntegratedRuleByVendorNameAndMemory) {
  struct Case {
    uint32_t vendor;
    const char* name;
    uint64_t vram;
    bool integrated;
  } cases[] = {
      {0x8086, "Intel UHD Graphics 630", 0, true},
      {0x8086, "Intel ARC Graphics", 0, true},  // "arc" with "graphics", any case
      {0x8086, "Intel Arc A770", 16 * kGiB, false},
      {0x1002, "AMD Radeon RX 6800", 512 << 20, false},
      {0x1002, "AMD Radeon PRO W7900", 512 << 20, false},
      {0x1002, "AMD Radeon Graphics", 512 << 20, true},
      {0x1002, "AMD Radeon Graphics", 8 * kGiB, false},
      {0x1002, "AMD Radeon Graphics", 4 * kGiB, false},
      {0x1002, "AMD Radeon Graphics", 4 * kGiB - 1, true},
      {0x10de, "NVIDIA GeForce", 0, false},
      {0x1a03, "ASPEED Graphics Family", 0, false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_integrated_gpu(c.vendor, c.name, c.vram), c.integrated) << c.name;
}

// The tree has six class entries, but card3 is NVIDIA and card9 hangs off a platform framebuffer.
// card1-DP-1 and renderD128 are not cards at all. That leaves four adapters, with card1 listed
// once despite its connector and render node.
TEST(OtherGpus, ListsPciCardsOnceWithoutNvidiaOrFramebuffers) {
  FixtureTree tree(gpu_tree());
  std::vector<DxgiAdapter> a = enumerate_dxgi_adapters(tree.roots());
  ASSERT_EQ(a.size(), 4u);

  EXPECT_EQ(a[0].name, "Intel GPU [8086:9bc5]");  // not in the database
  EXPECT_TRUE(a[0].integrated);                   // by its slot
  EXPECT_EQ(a[0].pci_address, "0000:00:02.0");

  // Built from the pci.ids line for 1002:73bf; the two-tab subsystem line below it is not taken.
  EXPECT_EQ(a[1].name, "AMD Radeon RX 6800/6800 XT / 6900 XT");
  EXPECT_FALSE(a[1].integrated);
  EXPECT_EQ(a[1].dedicated_mem, 8 * kGiB);

  EXPECT_EQ(a[2].name, "AMD Radeon Graphics");  // the driver's own name wins
  EXPECT_TRUE(a[2].integrated);

  EXPECT_EQ(a[3].name, "Intel Arc A770");
  EXPECT_FALSE(a[3].integrated);
}

TEST(OtherGpus, PassReadsLoadAndTheRightMemory) {
  FixtureTree tree(gpu_tree());
  // collect_gpus_other reads each adapter's sysfs files and returns one entry per adapter.
  std::vector<OtherGpu> g = collect_gpus_other(tree.roots(), enumerate_dxgi_adapters(tree.roots()));
  ASSERT_EQ(g.size(), 4u);

  EXPECT_EQ(g[0].vendor, "intel");
  EXPECT_TRUE(std::isnan(g[0].util));  // i915 has no load in sysfs
  EXPECT_EQ(g[0].vram_used, 0u);
  EXPECT_EQ(g[0].vram_total, 0u);
  EXPECT_TRUE(std::isnan(g[0].temp));
  EXPECT_TRUE(std::isnan(g[0].power_w));

  EXPECT_EQ(g[1].vendor, "amd");
  EXPECT_DOUBLE_EQ(g[1].util, 37);
  // mem_info_vram_used holds 1073741824, which is exactly 1 GiB.
  EXPECT_EQ(g[1].vram_used, kGiB);
  EXPECT_EQ(g[1].vram_total, 8 * kGiB);

  // gpu_busy_percent reads 130, which is cut to 100.
  EXPECT_DOUBLE_EQ(g[2].util, 100);  // capped
  EXPECT_EQ(g[2].vram_used, 2000u);  // GTT: system memory
  EXPECT_EQ(g[2].vram_total, 16 * kGiB);
}

// Device 5678 is listed under 10de only. Asked under 1002, the lookup must stop at the next vendor
// line: it still names the vendor but gives no device. An unknown vendor gives an empty vendor
// name.
TEST(OtherGpus, PciIdsLookupStaysWithinItsVendor) {
  const char* db =
      "1002  AMD\n"
      "\t1234  Inside\n"
      "10de  NVIDIA Corporation\n"
      "\t5678  Other vendor's device\n";
  PciName n = parse_pci_ids(db, 0x1002, 0x5678);
  EXPECT_EQ(n.vendor, "AMD");
  EXPECT_EQ(n.device, "");
  EXPECT_EQ(parse_pci_ids(db, 0x10de, 0x5678).device, "Other vendor's device");
  EXPECT_EQ(parse_pci_ids(db, 0x8086, 0x1234).vendor, "");
}

}  // namespace
}  // namespace orvel::agent
