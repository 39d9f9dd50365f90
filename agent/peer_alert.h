// The local alert for a peer agent that stopped answering, raised and
// resolved by the peer poller.
#pragma once

#include <cstdint>
#include <string>

#include "agent/alert_store.h"
#include "agent/guard_config.h"

namespace orvel::agent {

class Guard;

// Failed polls in a row after which a peer counts as offline.
inline constexpr int kPeerFailuresForAlert = 6;

// Whether notifications are on: the running guard's current limit, or the
// configuration's when there is no guard. Takes the guard's mutex, so the
// caller must hold no other lock.
bool notifications_on(const Guard* guard, const GuardConfig& configured);

// Adds the "peer:<name>" warning and notifies when `notify_on`; returns the
// alert's id for peer_back_online.
int64_t raise_peer_offline(AlertStore& store, const std::string& name, bool notify_on, const NotifyFn& notify);

// Resolves the alert raise_peer_offline returned and says so on the desktop
// (whatever the notify setting: it ends a notification already shown).
void peer_back_online(AlertStore& store, int64_t alert_id, const std::string& name, const NotifyFn& notify);

}  // namespace orvel::agent
