// The /api/cores body that the tester's page reads for its core map: the SM
// location map, the reset times, the incident and result records, the
// summary per unit and what each unit had before its reset
// (common/tester_data/cores_ledger.h).
#pragma once

#include <map>
#include <memory>
#include <string>

#include "common/tester_data/cores_ledger.h"

namespace orvel::tester {

struct CoresView {
  std::map<std::string, int> sm_locations;
  CoreResets resets;
  std::shared_ptr<const CoresLedgerArrays> records;  // null: none
};

// Records are inserted unchanged; the map's labels come from
// sm_location_label.
std::string cores_body(const CoresView& view);

}  // namespace orvel::tester
