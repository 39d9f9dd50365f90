// The /peer/<n>/api/... route: one request forwarded to the n-th configured
// peer agent, so the dashboard reads and controls other agents through the
// agent that serves it.
#pragma once

#include <string>
#include <vector>

#include "agent/peers.h"

namespace orvel::agent {

enum class ProxyOutcome {
  kNotFound,     // 404 "not found": no such peer, or a path outside its /api/ (peer_proxy_target)
  kPeerOffline,  // 502 "peer offline": no answer, or not 200 (the peer's 403 and 404 too)
  kAnswered,     // 200 with the peer's body, always as application/json, so a
                 // peer cannot have a page of its own rendered on this origin
};

// `target` is the request's path with its query. Only the target crosses:
// no body and no header of the incoming request. A POST gets the X-Orvel
// header from the client; the incoming one has passed this agent's checks.
ProxyOutcome proxy_peer_request(const std::string& method, const std::string& target, const std::vector<Peer>& peers,
                                std::string* body);

}  // namespace orvel::agent
