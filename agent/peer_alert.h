// What the peer poller needs from the alert side: the local alert store as
// its PeerAlertSink, and whether notifications are on.
#pragma once

#include <cstdint>
#include <string>

#include "agent/alerts/alert_store.h"
#include "agent/alerts/guard_config.h"
#include "agent/peers/peers.h"

namespace orvel::agent {

class Guard;

// The "peer:<name>" alerts go to the agent's store.
class StorePeerAlerts : public PeerAlertSink {
 public:
  explicit StorePeerAlerts(AlertStore& store) : store_(store) {}
  int64_t add_alert(AlertLevel level, const AlertKind& kind, const std::string& text) override;
  int64_t open_alert_id(const AlertKind& kind) override;
  void resolve_alerts(const AlertKind& kind, const std::string& text) override;

 private:
  AlertStore& store_;
};

// The running guard's current `notify` limit, or the configuration's when no
// guard runs. Takes the guard's mutex: the caller must hold no other lock.
bool notifications_on(const Guard* guard, const GuardConfig& configured);

}  // namespace orvel::agent
