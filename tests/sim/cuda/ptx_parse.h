// A reader for the few facts of a PTX module that the simulated driver
// checks: .version, .target, .address_size and each .entry with the byte
// widths of its parameters and its .maxntid.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace simcuda {

struct PtxEntry {
  std::string name;
  std::vector<unsigned> param_bytes;  // 4 or 8 (alignment arrays: their size)
  unsigned max_threads = 1024;        // .maxntid x*y*z, 1024 without one
};

struct PtxModule {
  int version_major = 0, version_minor = 0;
  int target_sm = 0;      // 52 for ".target sm_52"
  int address_size = 0;   // 64
  std::vector<PtxEntry> entries;
  const PtxEntry* find(std::string_view name) const;
};

// Parses the text; on failure returns false with a message in `error`.
bool parse_ptx(std::string_view text, PtxModule& module, std::string& error);

}  // namespace simcuda
