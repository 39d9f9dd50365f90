/*
 * Finds vendor and device names in pci.ids text in one forward scan: an unindented line is a
 * vendor, and a one-tab line is a device of the current vendor. The scan stops at the matching
 * device, at the next vendor after the match, or at the class list that starts with "C ". The
 * lookup tries two install paths and parses the first file that can be read.
 */
#include "agent/metrics/pci_ids.h"

#include <optional>

#include "common/base/num_parse.h"
#include "common/base/text.h"
#include "platform/small_file.h"

namespace orvel::agent {
namespace {

// The database is about 1.4 MB today; a larger cap leaves room to grow.
constexpr size_t kMaxPciIdsBytes = 8 << 20;

// "1002  Advanced ..." -> id 0x1002 and the name after the two blanks.
bool parse_id_line(std::string_view line, uint32_t* id, std::string_view* name) {
  // Needs four hex digits, a blank and at least one more character. The name starts at the first
  // non-blank after the id, or is empty when none follows.
  if (line.size() < 6 || line[4] != ' ') return false;
  const std::optional<uint64_t> v = parse_whole_hex(line.substr(0, 4));
  if (!v) return false;
  *id = static_cast<uint32_t>(*v);
  size_t start = line.find_first_not_of(' ', 4);
  *name = start == std::string_view::npos ? std::string_view() : line.substr(start);
  return true;
}

}  // namespace

PciName parse_pci_ids(std::string_view text, uint32_t vendor_id, uint32_t device_id) {
  PciName out;
  bool in_vendor = false;
  for (const std::string& text_line : split_lines(text)) {
    std::string_view line = text_line;
    // Trailing carriage returns are dropped so CRLF text still parses; blank and '#' lines are
    // skipped.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line[0] == '#') continue;
    uint32_t id = 0;
    std::string_view name;
    if (line[0] != '\t') {
      if (in_vendor) break;  // the next vendor (or the class list) begins
      if (line.size() > 1 && line[0] == 'C' && line[1] == ' ') break;
      if (parse_id_line(line, &id, &name) && id == vendor_id) {
        in_vendor = true;
        out.vendor = trim(name);
      }
    } else if (in_vendor && line.size() > 1 && line[1] != '\t') {
      if (parse_id_line(line.substr(1), &id, &name) && id == device_id) {
        out.device = trim(name);
        break;
      }
    }
  }
  return out;
}

PciName lookup_pci_name(const Roots& roots, uint32_t vendor_id, uint32_t device_id) {
  for (const char* path : {"/usr/share/misc/pci.ids", "/usr/share/hwdata/pci.ids"}) {
    std::string text;
    // The first file that reads is used even if it lacks the ids; the second path is tried only
    // when the first cannot be read.
    if (read_small_file(roots.path(path), &text, kMaxPciIdsBytes)) return parse_pci_ids(text, vendor_id, device_id);
  }
  return {};
}

}  // namespace orvel::agent
