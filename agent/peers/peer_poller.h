// The peer poller thread: every configured peer's unacknowledged alerts,
// one round after another, with a pause between rounds. What one poll
// changes is apply_peer_poll (peers.h); this is the thread around it.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "agent/alerts/notify.h"
#include "agent/core/agent_clock.h"
#include "agent/core/stop_signal.h"
#include "agent/peers/peers.h"

namespace orvel::agent {

// A round starts this long after the previous one ended.
inline constexpr std::chrono::milliseconds kPeerRoundGap{10000};

struct PeerPollHooks {
  // GET of `url`; true with the body when the peer answered 200.
  std::function<bool(const std::string& url, std::string* body)> fetch;
  // Whether notifications of the peers' alerts are on. Called with no lock
  // of the poller held.
  std::function<bool()> notify_on;
  PeerAlertSink* alerts = nullptr;
  NotifyFn notify = notify_desktop;
};

// fetch through http_request with the poll time-out.
bool fetch_peer_alerts(const std::string& url, std::string* body);

// Thread body: polls each peer's url + "/api/alerts.txt" in configuration
// order, then waits `round_gap` on `clock` in the stop's wait. Other
// wake-ups keep the same deadline; it returns as soon as the agent stops
// (looked at before every poll and in the wait). Runs, and waits, also when
// no peer is configured. Holds the stop's mutex only for the wait.
void peer_poll_loop(const std::vector<Peer>& peers, const PeerPollHooks& hooks, StopSignal& stop, AgentClock& clock,
                    std::chrono::milliseconds round_gap = kPeerRoundGap);

}  // namespace orvel::agent
