// The /peer/<n>/api/... route: one request forwarded to the n-th configured
// peer agent, so the dashboard reads and controls other agents through the
// agent that serves it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "agent/peers/peers.h"
#include "agent/peers/proxy_slots.h"
#include "common/http/http_message.h"

namespace orvel::agent {

// How many proxied answers the agent holds at once (each up to the client's
// limit of 8 MiB). A request that finds every place taken waits up to the
// proxy time-out for one, then fails like a peer that does not answer.
constexpr int kProxiedAnswersHeld = 4;

enum class ProxyOutcome {
  kNotFound,     // 404 "not found": no such peer, or a path outside its /api/ (peer_proxy_target)
  kPeerOffline,  // 502 "peer offline": no answer, or not 200 (the peer's 403 and 404 too), or no free place
  kAnswered,     // 200 with the peer's body, always as application/json, so a
                 // peer cannot have a page of its own rendered on this origin
};

// A proxied answer's body as the server sends it. It keeps its place in the
// slots until the server lets go of the answer.
class ProxiedBody final : public HttpBodySource {
 public:
  ProxiedBody(std::string text, std::shared_ptr<ProxySlots> slots);
  ~ProxiedBody() override;
  ProxiedBody(const ProxiedBody&) = delete;
  ProxiedBody& operator=(const ProxiedBody&) = delete;

  uint64_t size() const override { return text_.size(); }
  long long read(uint64_t offset, char* buf, size_t n) override;
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  std::shared_ptr<ProxySlots> slots_;
};

// `target` is the request's path with its query. Only the target crosses:
// no body and no header of the incoming request. A POST gets the X-Orvel
// header from the client; the incoming one has passed this agent's checks.
// The peer is asked only once a place in `slots` is taken; *body holds it
// when the peer answered.
ProxyOutcome proxy_peer_request(const std::string& method, const std::string& target, const std::vector<Peer>& peers,
                                const std::shared_ptr<ProxySlots>& slots, std::shared_ptr<ProxiedBody>* body);

}  // namespace orvel::agent
