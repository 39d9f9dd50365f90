/*
 * Forwards one /peer/<n>/ request: peer_proxy_target picks the peer and the path to send, then
 * http_request fetches it into body using the proxy time-out.
 */
#include "agent/peer_proxy.h"

#include "agent/http_client.h"

namespace orvel::agent {

ProxyOutcome proxy_peer_request(const std::string& method, const std::string& target, const std::vector<Peer>& peers,
                                std::string* body) {
  size_t index = 0;
  std::string rest;
  if (!peer_proxy_target(target, peers.size(), &index, &rest)) return ProxyOutcome::kNotFound;
  if (!http_request(method, peers[index].url + rest, body, kPeerProxyTimeoutMs)) return ProxyOutcome::kPeerOffline;
  return ProxyOutcome::kAnswered;
}

}  // namespace orvel::agent
