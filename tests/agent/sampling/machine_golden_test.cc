// The whole once-mode report of each checked-in machine tree against its
// golden file, tests/fixtures/<machine>/report.json. The values that depend
// on when the test runs are masked; everything else (every collector's
// reading of the tree, the pass's arithmetic, the insights, key order and
// types) must match byte for byte. ORVEL_UPDATE_GOLDEN=1 rewrites the files:
// review the diff before committing it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/base/text.h"
#include "platform/small_file.h"
#include "tests/support/test_support.h"

namespace orvel::agent {
namespace {

const std::string kFixtures = std::string(ORVEL_SOURCE_DIR) + "/tests/fixtures/";

struct MachineCase {
  const char* machine;
  const char* nvml;  // the simulated NVML's configuration
};

// The desktop carries an NVIDIA card next to its own sensors; the others
// have none.
const MachineCase kMachines[] = {
    {"desktop", "name=NVIDIA GeForce RTX 3060;util_gpu=12;temp_c=51;power_mw=41250;fan_pct=36"},
    {"laptop", "devices=0"},
    {"vm", "devices=0"},
};

// Wall-clock times, the agent's own use (real clock between the two passes)
// and the energy integrated over the pause: the number or null after each
// prefix becomes "*".
std::string mask_time_dependent(std::string report) {
  for (const char* prefix : {R"("ts":)", R"("boot":)", R"("today_kwh":)", R"("today_cost":)", R"("agent":{"cpu":)",
                             R"("agent":{"cpu":"*","rss":)"}) {
    const std::string p = prefix;
    for (size_t at = report.find(p); at != std::string::npos; at = report.find(p, at + 1)) {
      size_t start = at + p.size();
      size_t end = report.find_first_of(",}]", start);
      if (end == std::string::npos || report[start] == '"') continue;
      report.replace(start, end - start, "\"*\"");
    }
  }
  return report;
}

// One member or element per line, so a golden diff reads like the report.
// Only whitespace outside strings is added.
std::string indent_json(const std::string& compact) {
  std::string out;
  int depth = 0;
  bool in_string = false;
  auto newline = [&] { out += '\n' + std::string(static_cast<size_t>(2 * depth), ' '); };
  for (size_t i = 0; i < compact.size(); ++i) {
    char c = compact[i];
    if (in_string) {
      out += c;
      if (c == '\\' && i + 1 < compact.size()) out += compact[++i];
      else if (c == '"') in_string = false;
      continue;
    }
    bool empty = (c == '{' || c == '[') && i + 1 < compact.size() && (compact[i + 1] == '}' || compact[i + 1] == ']');
    if (c == '"') in_string = true;
    if ((c == '}' || c == ']') && !(i > 0 && (compact[i - 1] == '{' || compact[i - 1] == '['))) {
      --depth;
      newline();
    }
    out += c;
    if ((c == '{' || c == '[') && !empty) {
      ++depth;
      newline();
    } else if (c == ',') {
      newline();
    }
  }
  return out + "\n";
}

TEST(MachineGolden, EveryTreeHasACase) {
  for (const std::string& name : list_folder(kFixtures)) {
    if (read_test_file(kFixtures + name + "/host.tsv").empty()) continue;  // not a machine tree
    bool listed = std::any_of(std::begin(kMachines), std::end(kMachines),
                              [&](const MachineCase& m) { return name == m.machine; });
    EXPECT_TRUE(listed) << "add tests/fixtures/" << name << " to kMachines";
  }
}

TEST(MachineGolden, OnceReportOfEachTree) {
  const bool update = std::getenv("ORVEL_UPDATE_GOLDEN") != nullptr;
  for (const MachineCase& m : kMachines) {
    SCOPED_TRACE(m.machine);
    const std::string tree = kFixtures + m.machine;
    ProgramResult r = run_program({ORVELD_FIXTURE_ONCE_EXE, tree},
                                  {std::string("LD_LIBRARY_PATH=") + SIM_NVML_DIR,
                                   std::string("ORVEL_SIM_NVML=") + m.nvml});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    ASSERT_EQ(r.output.rfind(R"({"v":1,)", 0), 0u) << r.output;
    std::string report = indent_json(mask_time_dependent(trim(r.output)));
    const std::string golden = tree + "/report.json";
    if (update) write_file(golden, report);
    EXPECT_EQ(report, read_test_file(golden))
        << "review the change, then rerun with ORVEL_UPDATE_GOLDEN=1 to rewrite " << golden;
  }
}

}  // namespace
}  // namespace orvel::agent
