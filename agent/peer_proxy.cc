#include "agent/peer_proxy.h"

#include "agent/http_client.h"

namespace orvel::agent {
namespace {

HttpResp reply(int status, const char* content_type, std::string body) {
  HttpResp r;
  r.status = status;
  r.content_type = content_type;
  r.body = std::move(body);
  return r;
}

}  // namespace

HttpResp proxy_peer_request(const std::string& method, const std::string& target, const std::vector<Peer>& peers) {
  size_t index = 0;
  std::string rest;
  if (!peer_proxy_target(target, peers.size(), &index, &rest)) return reply(404, "text/plain", "not found");
  // Only the target crosses: no body and no header of the incoming request.
  // A POST gets the peer's X-Orvel header from the client; the incoming one
  // has passed this agent's checks.
  std::string body;
  if (!http_request(method, peers[index].url + rest, &body, kPeerProxyTimeoutMs))
    return reply(502, "text/plain", "peer offline");
  return reply(200, "application/json", std::move(body));
}

}  // namespace orvel::agent
