/*
 * Reads the DMI identity texts from sysfs and merges the board maker and board name into one text.
 */
#include "agent/metrics/dmi.h"

#include "agent/metrics/sys_text.h"

namespace orvel::agent {

std::string board_text(std::string_view maker, std::string_view product) {
  if (product.empty()) return std::string(maker);
  // The prefix test is exact and case-sensitive: maker "X" with product "X Y" gives "X Y", and
  // maker "X" with product "Z" gives "X Z".
  if (maker.empty() || product.substr(0, maker.size()) == maker) return std::string(product);
  return std::string(maker) + " " + std::string(product);
}

DmiFacts read_dmi(const Roots& roots) {
  auto value = [&](const char* name) { return read_sys_text(roots.path("/sys/class/dmi/id/") + name); };
  DmiFacts d;
  d.vendor = value("sys_vendor");
  d.model = value("product_name");
  d.board = board_text(value("board_vendor"), value("board_name"));
  d.bios = value("bios_version");
  d.bios_date = value("bios_date");
  return d;
}

}  // namespace orvel::agent
