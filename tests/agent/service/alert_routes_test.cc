/*
 * Checks the alert route helpers on top of a GuardFixture store and guard. alerts_json joins the
 * alert list, the unacked count, the guard's state, the keep_days argument and the last save error
 * into one object. alerts_text gives tab-separated lines, and parse_ack_target and
 * parse_limits_action turn query strings into actions on the store or guard. A failed alert save
 * is shown in the JSON and written once to the journal.
 */
#include "agent/service/alert_routes.h"

#include <gtest/gtest.h>

#include <string>

#include "common/base/text.h"
#include "tests/agent/alerts/guard_fixture.h"
#include "tests/agent/problem_log_scope.h"
#include "tests/support/stepping_clock.h"
#include "tests/support/test_support.h"

namespace orvel::agent {
namespace {

TEST(AlertRoutes, AlertsObjectJoinsTheListTheCountAndTheGuard) {
  GuardFixture f;
  // With no guard the object holds "guard":null, and an empty store gives an empty list and 0
  // unacked.
  EXPECT_EQ(alerts_json(f.store, nullptr, 7),
            R"({"alerts":[],"unacked":0,"guard":null,"keep_days":7,"save_error":""})");
  f.store.add(AlertLevel::kWarn, parse_alert_kind("disk_full:/"), "/ e plin 97%.", "");
  f.now += 1;
  f.store.add(AlertLevel::kInfo, parse_alert_kind("limits"), "x", "");
  const std::string body = alerts_json(f.store, f.guard.get(), 4);
  // The second alert was added after f.now moved on by 1, and its id is 1000 higher. It comes
  // first in the JSON, while alerts_text lists oldest first.
  EXPECT_EQ(body.rfind(R"({"alerts":[{"id":1765630513000,)", 0), 0u) << body;  // newest first
  EXPECT_NE(body.find(R"(],"unacked":2,"guard":{"enabled":true,"alerts_only":true,)"), std::string::npos);
  // keep_days echoes the argument (4), not anything kept in the store.
  EXPECT_TRUE(body.ends_with(R"("paused":[]},"keep_days":4,"save_error":""})")) << body;
  EXPECT_EQ(alerts_text(f.store), "1765630512000\twarn\t/ e plin 97%.\n1765630513000\tinfo\tx\n");
}

// A store that cannot write its file says so in /api/alerts and, once, in
// the journal.
TEST(AlertRoutes, AFailedAlertSaveIsShownAndJournaled) {
  TempDir dir;
  EventLog events(dir.file("events.jsonl"));
  WallFnClock clock([] { return 1765630512.5; });
  ProblemLogScope problems(events, clock);
  AlertStore store(clock);
  // The "gone" folder does not exist, so each save after an add fails.
  store.load(dir.file("gone/alerts.jsonl"), 4);
  store.add(AlertLevel::kWarn, parse_alert_kind("k"), "a", "");
  store.add(AlertLevel::kWarn, parse_alert_kind("k"), "b", "");
  const std::string body = alerts_json(store, nullptr, 4);
  EXPECT_NE(body.find(R"("save_error":")" + store.last_save_error() + "\"}"), std::string::npos) << body;
  EXPECT_NE(store.last_save_error().find("gone/alerts.jsonl"), std::string::npos) << store.last_save_error();
  const std::vector<std::string> journal = split_lines(read_test_file(dir.file("events.jsonl")));
  // Two failed saves give only one journal line.
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_NE(journal[0].find("\"lvl\":\"warn\",\"key\":\"agent\",\"ev\":\"start\",\"text\":\"Alertele nu au putut fi salvate: "),
            std::string::npos) << journal[0];
  double t = 0;
  ASSERT_TRUE(scan_event_time(journal[0], &t)) << journal[0];
  // The time comes from the WallFnClock, which always returns 1765630512.5.
  EXPECT_EQ(t, 1765630512.5);  // the agent's clock, not the machine's
}

TEST(AlertRoutes, AckTakesEverythingAfterTheFirstIdOrAll) {
  GuardFixture f;
  const int64_t a = f.store.add(AlertLevel::kWarn, parse_alert_kind("k"), "a", "");
  const int64_t b = f.store.add(AlertLevel::kWarn, parse_alert_kind("k"), "b", "");
  f.store.add(AlertLevel::kWarn, parse_alert_kind("k"), "c", "");
  // Only the id parameter is used: acking a lowers the count from 3 to 2, and the other parameters
  // do nothing.
  f.store.ack(parse_ack_target("x=1&id=" + std::to_string(a) + "&later=2"));
  EXPECT_EQ(f.store.unacked_count(), 2);
  // Trailing text after the digits is dropped, so b is acked.
  f.store.ack(parse_ack_target("id=" + std::to_string(b) + "abc"));
  EXPECT_EQ(f.store.unacked_count(), 1);
  // An id with no digits acks nothing, while an empty target acks every alert.
  f.store.ack(parse_ack_target("id=nothing"));
  EXPECT_EQ(f.store.unacked_count(), 1);
  f.store.ack(parse_ack_target(""));
  EXPECT_EQ(f.store.unacked_count(), 0);
}

TEST(AlertRoutes, LimitsAnswerAsAnAction) {
  GuardFixture f;
  // A value that does not parse is refused with the key and value in the error.
  EXPECT_EQ(limits_action_json(*f.guard, parse_limits_action("pause_gpu_temp=abc")),
            R"({"ok":false,"error":"valoare greșită pentru pause_gpu_temp: abc"})");
  EXPECT_EQ(limits_action_json(*f.guard, parse_limits_action("notify=off")), R"({"ok":true,"error":""})");
  EXPECT_FALSE(f.guard->notify_on());
  // reset takes no value: "reset=1" is refused as an unknown key, while a bare "reset" turns
  // notify back on.
  EXPECT_EQ(limits_action_json(*f.guard, parse_limits_action("reset=1")),
            R"({"ok":false,"error":"cheie necunoscută: reset"})");
  EXPECT_EQ(limits_action_json(*f.guard, parse_limits_action("reset")), R"({"ok":true,"error":""})");
  EXPECT_TRUE(f.guard->notify_on());
  EXPECT_TRUE(f.store.alerts().empty());  // the user's own changes go to the journal
  // resume_guard accepts both a guard with nothing paused and a null pointer.
  resume_guard(f.guard.get());  // nothing is paused: nothing to see but no harm
  resume_guard(nullptr);
}

}  // namespace
}  // namespace orvel::agent
