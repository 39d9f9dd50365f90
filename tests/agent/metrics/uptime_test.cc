/*
 * Checks uptime_seconds on the desktop fixture, on a bare tree where the missing file gives NaN,
 * and on the live system, where the value must be positive.
 */
#include "agent/metrics/uptime.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/agent/fixture_tree.h"
#include "tests/agent/metrics/machine_fixtures.h"

namespace orvel::agent {
namespace {

TEST(UptimeSeconds, MachineTreesAndTheLiveSystem) {
  EXPECT_DOUBLE_EQ(uptime_seconds(machine_roots("desktop")), 86400.25);
  FixtureTree bare(bare_machine());
  EXPECT_TRUE(std::isnan(uptime_seconds(bare.roots())));
  EXPECT_GT(uptime_seconds(Roots{}), 0.0);
}

}  // namespace
}  // namespace orvel::agent
