// The machine's maker, model, board and firmware from the firmware's DMI
// tables as the kernel exports them (/sys/class/dmi/id, world-readable
// files only: serial numbers are never read). Virtual machines often have
// no DMI at all; every text is then "".
#pragma once

#include <string>
#include <string_view>

#include "agent/metrics/roots.h"

namespace orvel::agent {

struct DmiFacts {
  std::string vendor;     // sys_vendor
  std::string model;      // product_name
  std::string board;      // board_text(board_vendor, board_name)
  std::string bios;       // bios_version
  std::string bios_date;  // bios_date, as the firmware writes it ("03/15/2023")
};

// The board as one text: the maker alone when the product is empty, the
// product alone when the maker is empty or the product already begins with
// the maker's name, else "maker product".
std::string board_text(std::string_view maker, std::string_view product);

DmiFacts read_dmi(const Roots& roots);

}  // namespace orvel::agent
