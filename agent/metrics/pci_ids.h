// Names from the PCI id database (pci.ids, as the pciutils and hwdata
// packages install it), for devices whose driver gives no name of its own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "agent/metrics/roots.h"

namespace orvel::agent {

struct PciName {
  std::string vendor;  // "Advanced Micro Devices, Inc. [AMD/ATI]"; "" when not listed
  std::string device;  // "Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]"; "" when not listed
};

// Looks a vendor and device up in the text of pci.ids.
PciName parse_pci_ids(std::string_view text, uint32_t vendor_id, uint32_t device_id);

// The first database found under `roots` (/usr/share/misc/pci.ids, then
// /usr/share/hwdata/pci.ids); both names "" when none is installed.
PciName lookup_pci_name(const Roots& roots, uint32_t vendor_id, uint32_t device_id);

}  // namespace orvel::agent
