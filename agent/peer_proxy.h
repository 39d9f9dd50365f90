// The /peer/<n>/api/... route: one request forwarded to the n-th configured
// peer agent, so the dashboard reads and controls other agents through the
// agent that serves it.
#pragma once

#include <string>
#include <vector>

#include "agent/peers.h"
#include "common/http/http_message.h"

namespace orvel::agent {

// `target` is the request's path with its query. 404 "not found" for a target
// that names no configured peer or a path outside the peer's /api/ (see
// peer_proxy_target); 502 "peer offline" when the peer does not answer 200;
// otherwise 200 with the peer's body, always as application/json, so a peer
// cannot have a page of its own rendered on this agent's origin.
HttpResp proxy_peer_request(const std::string& method, const std::string& target, const std::vector<Peer>& peers);

}  // namespace orvel::agent
