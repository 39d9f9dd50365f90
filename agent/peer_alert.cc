/*
 * Adapts the AlertStore to the poller's PeerAlertSink by forwarding each call, and decides whether
 * peer notifications are on.
 */
#include "agent/peer_alert.h"

#include "agent/alerts/guard.h"

namespace orvel::agent {

int64_t StorePeerAlerts::add_alert(AlertLevel level, const AlertKind& kind, const std::string& text) {
  return store_.add(level, kind, text, "");
}

int64_t StorePeerAlerts::open_alert_id(const AlertKind& kind) { return store_.open_id_by_kind(kind); }

void StorePeerAlerts::resolve_alerts(const AlertKind& kind, const std::string& text) {
  store_.resolve_kind(kind, text);
}

bool notifications_on(const Guard* guard, const GuardConfig& configured) {
  // A running guard's live setting takes precedence over the configured one.
  return guard != nullptr ? guard->notify_on() : configured.notify;
}

}  // namespace orvel::agent
