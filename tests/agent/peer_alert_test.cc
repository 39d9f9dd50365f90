/*
 * Checks that notifications follow the guard's notify setting, and that failed peer polls raise an
 * offline alert in the alert store which the next answer resolves.
 */
#include "agent/peer_alert.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "agent/alerts/alert_kind.h"
#include "agent/peers/peers.h"
#include "tests/agent/alerts/guard_fixture.h"

namespace orvel::agent {
namespace {

TEST(PeerAlert, OfflineAlertGoesToTheStoreAndNotifyFollowsTheGuard) {
  GuardFixture f;
  EXPECT_TRUE(notifications_on(f.guard.get(), GuardConfig{}));
  ASSERT_EQ(apply_limits(*f.guard, settings_of("notify=off")), "");
  GuardConfig configured;
  EXPECT_FALSE(notifications_on(f.guard.get(), configured));
  // Without a guard, notifications count as on.
  EXPECT_TRUE(notifications_on(nullptr, configured));

  StorePeerAlerts sink(f.store);
  const Peer lab{"lab", "http://10.0.0.2:7878"};
  PeerState state;
  std::vector<DesktopNote> notes;
  // Exactly kPeerFailsBeforeAlert failures in a row are enough to raise the alert, even with
  // notifications off.
  for (int i = 0; i < kPeerFailsBeforeAlert; ++i) apply_peer_poll(lab, &state, false, "", false, &sink, &notes);
  const int64_t id = f.store.open_id_by_kind(parse_alert_kind("peer:lab"));
  EXPECT_NE(id, 0);
  EXPECT_EQ(state.offline_alert_id, id);
  EXPECT_EQ(f.store.alerts().back().paused, "");
  // A single answer resolves the open alert, so no open id of that kind remains.
  apply_peer_poll(lab, &state, true, "", false, &sink, &notes);
  EXPECT_EQ(f.store.open_id_by_kind(parse_alert_kind("peer:lab")), 0);
  EXPECT_EQ(f.store.alerts().back().resolved_text, "lab a revenit online.");
}

}  // namespace
}  // namespace orvel::agent
