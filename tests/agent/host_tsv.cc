/*
 * Fills a FakeHostApi from a captured machine's host.tsv. The file is read with a size cap, split
 * into lines, stripped of a trailing CR, split on tabs, and dispatched on its first field. A
 * scalar key seen twice keeps its last value, while fs_space and ipv4 lines append one entry each,
 * in file order.
 */
#include "tests/agent/host_tsv.h"

#include <vector>

#include "common/base/num_parse.h"
#include "common/base/text.h"
#include "platform/small_file.h"

namespace orvel::agent {
namespace {

// Every tab ends a field, so "a\t\tb" gives {"a", "", "b"}, a trailing tab gives a final empty
// field, and a line without tabs gives one field.
std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t tab = line.find('\t', start);
    out.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return out;
    start = tab + 1;
  }
}

// A host.tsv holds a few lines of facts.
constexpr size_t kMaxHostTsvBytes = 64 * 1024;

// Byte counts are parsed as signed long long and then cast to uint64_t.
uint64_t bytes(const std::string& text) { return static_cast<uint64_t>(parse_ll(text.c_str())); }

}  // namespace

bool load_host_tsv_file(const std::string& path, FakeHostApi* host) {
  // An empty result covers both a file that cannot be read and one with no bytes.
  std::string text = read_small_text(path, kMaxHostTsvBytes);
  if (text.empty()) return false;
  for (std::string line : split_lines(text)) {
    // Dropping a CR lets a file saved with CRLF endings compare keys and values correctly.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> f = split_tabs(line);
    // Blank lines and lines holding only a key are skipped.
    if (f.size() < 2) continue;
    const std::string& key = f[0];
    const std::string& value = f[1];
    if (key == "host_name") host->name = value;
    else if (key == "sysname") host->kernel_id.sysname = value;
    else if (key == "release") host->kernel_id.release = value;
    else if (key == "version") host->kernel_id.version = value;
    else if (key == "machine") host->kernel_id.machine = value;
    else if (key == "clock_ticks") host->ticks = parse_ll(value.c_str());
    else if (key == "page_size") host->page = parse_ll(value.c_str());
    else if (key == "fs_space" && f.size() == 5)
      host->spaces.push_back({value, FsSpace{true, bytes(f[2]), bytes(f[3]), bytes(f[4])}});
    else if (key == "ipv4" && f.size() == 3)
      host->addresses.push_back({value, f[2]});
  }
  // True even when no line matched a known key.
  return true;
}

}  // namespace orvel::agent
