/*
 * Forwards a /peer/<n>/ request while limiting how many answers are held at once. A place in the
 * shared ProxySlots is taken before the peer is asked. On failure the place is given back at once;
 * on success it passes to the ProxiedBody, whose destructor returns it.
 */
#include "agent/peers/peer_proxy.h"

#include <algorithm>
#include <cstring>

#include "agent/core/http_client.h"

namespace orvel::agent {

ProxiedBody::ProxiedBody(std::string text, std::shared_ptr<ProxySlots> slots)
    : text_(std::move(text)), slots_(std::move(slots)) {}

ProxiedBody::~ProxiedBody() { slots_->give_back(); }

long long ProxiedBody::read(uint64_t offset, char* buf, size_t n) {
  // Reading at or past the end gives 0; with a 10-byte body, offset 8 and n 5 copy 2 bytes.
  if (offset >= text_.size()) return 0;
  const size_t count = std::min<size_t>(n, text_.size() - static_cast<size_t>(offset));
  std::memcpy(buf, text_.data() + offset, count);
  return static_cast<long long>(count);
}

ProxyOutcome proxy_peer_request(const std::string& method, const std::string& target, const std::vector<Peer>& peers,
                                const std::shared_ptr<ProxySlots>& slots, std::shared_ptr<ProxiedBody>* body) {
  size_t index = 0;
  std::string rest;
  if (!peer_proxy_target(target, peers.size(), &index, &rest)) return ProxyOutcome::kNotFound;
  if (!slots->take(kPeerProxyTimeoutMs)) return ProxyOutcome::kPeerOffline;
  std::string text;
  if (!http_request(method, peers[index].url + rest, &text, kPeerProxyTimeoutMs)) {
    slots->give_back();
    return ProxyOutcome::kPeerOffline;
  }
  *body = std::make_shared<ProxiedBody>(std::move(text), slots);
  return ProxyOutcome::kAnswered;
}

}  // namespace orvel::agent
