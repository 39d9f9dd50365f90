// The /api/cores body that the tester's page reads for its core map: the SM
// location map, the reset times and the newest incident and result records.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace orvel::tester {

struct CoresView {
  std::map<std::string, int> sm_locations;
  double reset_gpu = 0, reset_cpu = 0, reset_ram = 0, reset_disk = 0;
  std::vector<std::string> incidents;
  std::vector<std::string> results;
};

// Records are inserted unchanged; the map's labels come from
// sm_location_label.
std::string cores_body(const CoresView& view);

}  // namespace orvel::tester
