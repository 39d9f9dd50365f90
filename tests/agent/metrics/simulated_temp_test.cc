/*
 * Checks read_simulated_cpu_temp against a fresh temporary state folder for each case; the file
 * simulate_cpu_temp is written only when a case has text, and the returned optional is compared
 * with the expected one.
 */
#include "agent/metrics/simulated_temp.h"

#include <gtest/gtest.h>

#include "agent/core/agent_files.h"
#include "common/base/text.h"
#include "tests/support/test_support.h"

namespace orvel::agent {
namespace {

TEST(SimulatedTemp, ReadFromTheStateFolder) {
  struct Case {
    const char* what;
    const char* text;  // nullptr: no file
    std::optional<double> want;
  };
  const Case cases[] = {
      {"no file", nullptr, std::nullopt},
      {"a value", "97\n", 97},
      {"only blanks", "   \n", std::nullopt},
      {"letters read as atof", "abc", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    // A null text skips the write, so the missing-file case sees an empty folder.
    if (c.text) write_file(dir.file("simulate_cpu_temp"), c.text);
    EXPECT_EQ(read_simulated_cpu_temp(dir.path()), c.want);
  }
  EXPECT_EQ(read_simulated_cpu_temp(""), std::nullopt);  // no state folder: nothing is read
}

}  // namespace
}  // namespace orvel::agent
