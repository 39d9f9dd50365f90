#include "agent/peers/peer_proxy.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/agent/loopback_server.h"

namespace orvel::agent {
namespace {

// The proxied body as the client would receive it, "" when none.
std::string text_of(const std::shared_ptr<ProxiedBody>& body) { return body ? body->text() : ""; }

TEST(PeerProxyRoute, ForwardsTheTargetOnly) {
  LoopbackServer peer({"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<p>x</p>",
                       "HTTP/1.0 200 OK\r\n\r\n{\"ok\":true}", "HTTP/1.0 403 Forbidden\r\n\r\nforbidden host",
                       "HTTP/1.0 200 OK\r\nContent-Length: 2044\r\n\r\n" + std::string(40, '{')});
  const std::vector<Peer> peers = {{"jos", "http://127.0.0.1:" + std::to_string(refused_port())},
                                   {"sus", "http://127.0.0.1:" + std::to_string(peer.port())}};
  auto slots = std::make_shared<ProxySlots>(1);  // each answer gives its place back before the next
  std::shared_ptr<ProxiedBody> body;
  EXPECT_EQ(proxy_peer_request("GET", "/peer/2/api/metrics?lite=1", peers, slots, &body), ProxyOutcome::kAnswered);
  EXPECT_EQ(text_of(body), "<p>x</p>");
  char piece[5];
  EXPECT_EQ(body->size(), 8u);
  EXPECT_EQ(body->read(3, piece, sizeof piece), 5);
  EXPECT_EQ(std::string(piece, 5), "x</p>");
  EXPECT_EQ(body->read(8, piece, sizeof piece), 0);
  body.reset();
  EXPECT_EQ(proxy_peer_request("POST", "/peer/2/api/alerts/ack?id=all", peers, slots, &body), ProxyOutcome::kAnswered);
  EXPECT_EQ(text_of(body), "{\"ok\":true}");
  body.reset();
  EXPECT_EQ(proxy_peer_request("GET", "/peer/2/api/metrics", peers, slots, &body), ProxyOutcome::kPeerOffline);  // 403
  // 40 bytes of 2044, then the connection closes.
  EXPECT_EQ(proxy_peer_request("GET", "/peer/2/api/metrics", peers, slots, &body), ProxyOutcome::kPeerOffline);
  EXPECT_EQ(body, nullptr);
  std::vector<std::string> requests = peer.requests();
  ASSERT_EQ(requests.size(), 4u);
  const std::string host = "127.0.0.1:" + std::to_string(peer.port());
  EXPECT_EQ(requests[0], "GET /api/metrics?lite=1 HTTP/1.0\r\nHost: " + host +
                             "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(requests[1], "POST /api/alerts/ack?id=all HTTP/1.0\r\nHost: " + host +
                             "\r\nX-Orvel: 1\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");

  EXPECT_EQ(proxy_peer_request("GET", "/peer/1/api/metrics", peers, slots, &body), ProxyOutcome::kPeerOffline);  // down
  EXPECT_EQ(proxy_peer_request("GET", "/peer/3/api/metrics", peers, slots, &body), ProxyOutcome::kNotFound);
  EXPECT_EQ(proxy_peer_request("GET", "/peer/2/index.html", peers, slots, &body), ProxyOutcome::kNotFound);
  EXPECT_EQ(slots->free_count(), 1);  // failures give their place back
}

// Answers hold their places until the server lets go of them: with every
// place taken the peer is not asked, and a freed place lets the next one in.
TEST(PeerProxyRoute, HoldsNoMoreAnswersThanItHasPlaces) {
  const std::string ok = "HTTP/1.0 200 OK\r\n\r\n[1]";
  LoopbackServer peer(std::vector<std::string>{ok, ok, ok});
  const std::vector<Peer> peers = {{"sus", "http://127.0.0.1:" + std::to_string(peer.port())}};
  auto slots = std::make_shared<ProxySlots>(2);
  std::shared_ptr<ProxiedBody> first, second, third;
  ASSERT_EQ(proxy_peer_request("GET", "/peer/1/api/metrics", peers, slots, &first), ProxyOutcome::kAnswered);
  ASSERT_EQ(proxy_peer_request("GET", "/peer/1/api/metrics", peers, slots, &second), ProxyOutcome::kAnswered);
  EXPECT_EQ(slots->free_count(), 0);
  // Waits the proxy time-out for a place, then fails without a connection.
  EXPECT_EQ(proxy_peer_request("GET", "/peer/1/api/metrics", peers, slots, &third), ProxyOutcome::kPeerOffline);
  EXPECT_EQ(peer.requests_so_far().size(), 2u);

  std::atomic<int> outcome{-1};
  std::thread waiting([&] {
    outcome = static_cast<int>(proxy_peer_request("GET", "/peer/1/api/metrics", peers, slots, &third));
  });
  first.reset();  // the server has sent it
  waiting.join();
  EXPECT_EQ(outcome.load(), static_cast<int>(ProxyOutcome::kAnswered));
  EXPECT_EQ(text_of(third), "[1]");
  second.reset();
  third.reset();
  EXPECT_EQ(slots->free_count(), 2);
}

}  // namespace
}  // namespace orvel::agent
