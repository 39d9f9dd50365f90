/*
 * Checks that parse_alert_level accepts only the exact words crit, warn and info, and that kOther
 * writes as an empty text.
 */
#include "agent/alerts/alert_level.h"

#include <gtest/gtest.h>

namespace orvel::agent {
namespace {

TEST(AlertLevel, ThreeExactWords) {
  EXPECT_EQ(parse_alert_level("crit"), AlertLevel::kCrit);
  EXPECT_EQ(parse_alert_level("warn"), AlertLevel::kWarn);
  EXPECT_EQ(parse_alert_level("info"), AlertLevel::kInfo);
  // Case, a trailing blank and a longer word are all refused, so the whole text must match.
  for (const char* other : {"", "ok", "CRIT", "crit ", "critical"}) EXPECT_FALSE(parse_alert_level(other)) << other;
  EXPECT_STREQ(to_text(AlertLevel::kWarn), "warn");
  EXPECT_STREQ(to_text(AlertLevel::kOther), "");
}

}  // namespace
}  // namespace orvel::agent
