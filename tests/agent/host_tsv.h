// A machine tree's host.tsv: the facts of the captured machine that are not
// files, one "key<TAB>value..." line each (scripts/capture_fixture.sh):
//   host_name, sysname, release, version, machine   text
//   clock_ticks, page_size                          number
//   fs_space <TAB> mount <TAB> total <TAB> free <TAB> avail   bytes, one line per mount
//   ipv4 <TAB> interface <TAB> address              one line per address
// Kept free of the test framework: the test-only once executable reads it too.
#pragma once

#include <string>

#include "tests/agent/fixture_tree.h"

namespace orvel::agent {

// Loads the file at `path` into `host`; unknown keys are skipped. False when
// the file cannot be read or is empty.
bool load_host_tsv_file(const std::string& path, FakeHostApi* host);

}  // namespace orvel::agent
