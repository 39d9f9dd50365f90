#include "agent/peers/peer_poller.h"

#include "agent/core/http_client.h"

namespace orvel::agent {

bool fetch_peer_alerts(const std::string& url, std::string* body) {
  return http_request("GET", url, body, kPeerPollTimeoutMs);
}

void peer_poll_loop(const std::vector<Peer>& peers, const PeerPollHooks& hooks, StopSignal& stop, AgentClock& clock,
                    std::chrono::milliseconds round_gap) {
  std::vector<PeerState> states(peers.size());
  std::vector<DesktopNote> notes;
  while (stop.keep_running()) {
    for (size_t i = 0; i < peers.size() && stop.keep_running(); ++i) {
      // The url as configured, nothing removed: a url ending in '/' asks for
      // "//api/alerts.txt", which the peer refuses, and counts as failing.
      std::string body;
      bool answered = hooks.fetch(peers[i].url + "/api/alerts.txt", &body);
      notes.clear();
      apply_peer_poll(peers[i], &states[i], answered, body, hooks.notify_on(), hooks.alerts, &notes);
      for (const DesktopNote& note : notes) hooks.notify(note.title, note.body, note.critical);
    }
    stop.wait_until(clock, clock.now() + round_gap);
  }
}

}  // namespace orvel::agent
