#include "agent/alerts/alert_kind.h"

#include <gtest/gtest.h>

#include <string>

#include "agent/alerts/alert_level.h"
#include "agent/alerts/alert_store.h"
#include "tests/support/stepping_clock.h"
#include "tests/support/test_support.h"

namespace orvel::agent {
namespace {

// Every text reads as a kind and writes back as itself; only the exact
// shapes the producers write take a family.
TEST(AlertKind, EveryTextRoundTripsAndOnlyProducerShapesTakeAFamily) {
  struct Case {
    const char* text;
    AlertFamily family;
    const char* detail;
  } cases[] = {
      {"hot:cpu", AlertFamily::kHot, "cpu"},
      {"ram", AlertFamily::kRam, ""},
      {"disk_full:/home", AlertFamily::kDiskFull, "/home"},
      {"disk_full:/mnt/a:b", AlertFamily::kDiskFull, "/mnt/a:b"},  // cut at the first ':'
      {"limits", AlertFamily::kLimits, ""},
      {"peer:laptop", AlertFamily::kPeer, "laptop"},
      {"peer:", AlertFamily::kPeer, ""},
      {"", AlertFamily::kOther, ""},
      {"k", AlertFamily::kOther, "k"},
      {"ram:x", AlertFamily::kOther, "ram:x"},  // no detail in this family
      {"limits:", AlertFamily::kOther, "limits:"},
      {"hot", AlertFamily::kOther, "hot"},  // a detail is needed
      {"HOT:cpu", AlertFamily::kOther, "HOT:cpu"},
      {":x", AlertFamily::kOther, ":x"},
      {"fs_full:/", AlertFamily::kOther, "fs_full:/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const AlertKind kind = parse_alert_kind(c.text);
    EXPECT_EQ(static_cast<int>(kind.family), static_cast<int>(c.family));
    EXPECT_EQ(kind.detail, c.detail);
    EXPECT_EQ(to_text(kind), c.text);
  }
  // What the producers build is what a load reads back.
  EXPECT_EQ(parse_alert_kind("hot:gpu"), (AlertKind{AlertFamily::kHot, "gpu"}));
  EXPECT_EQ(parse_alert_kind("ram"), (AlertKind{AlertFamily::kRam, {}}));
}

// An alerts.jsonl from another version may hold levels and kinds this agent
// does not know: the alerts stay, are served and rewritten as they were, and
// are found by their kind.
TEST(AlertKind, UnknownLevelsAndKindsInTheFileAreKeptAsTheirText) {
  TempDir dir;
  const std::string path = dir.file("alerts.jsonl");
  const std::string lines =
      R"({"id":1765630512000,"t":1765630512,"lvl":"urgent","kind":"fan:1","text":"a","paused":"","acked":false,"ack_t":0,"resolved_t":0,"resolved_text":""})"
      "\n"
      R"({"id":1765630513000,"t":1765630513,"lvl":"","kind":"hot","text":"b","paused":"","acked":false,"ack_t":0,"resolved_t":0,"resolved_text":""})"
      "\n"
      R"({"id":1765630514000,"t":1765630514,"lvl":"crit","kind":"ram:x","text":"c","paused":"","acked":false,"ack_t":0,"resolved_t":0,"resolved_text":""})"
      "\n";
  write_file(path, lines);
  WallFnClock clock([] { return 1765630600.0; });
  AlertStore store(clock);
  store.load(path, 4);
  EXPECT_EQ(read_test_file(path), lines);  // rewritten byte for byte
  ASSERT_EQ(store.alerts().size(), 3u);
  EXPECT_EQ(store.alerts()[0].lvl, AlertLevel::kOther);
  EXPECT_EQ(level_text(store.alerts()[0]), "urgent");
  EXPECT_EQ(store.to_text(), "1765630512000\turgent\ta\n1765630513000\t\tb\n1765630514000\tcrit\tc\n");
  EXPECT_NE(store.to_json().find(R"("lvl":"urgent","kind":"fan:1")"), std::string::npos);

  EXPECT_EQ(store.open_id_by_kind(parse_alert_kind("fan:1")), 1765630512000);
  EXPECT_EQ(store.open_id_by_kind(parse_alert_kind("ram")), 0);  // "ram:x" is not the guard's kind
  store.resolve_kind(parse_alert_kind("hot"), "gone");
  EXPECT_NE(store.alerts()[1].resolved_t, 0);
  EXPECT_EQ(store.alerts()[0].resolved_t, 0);
}

}  // namespace
}  // namespace orvel::agent
