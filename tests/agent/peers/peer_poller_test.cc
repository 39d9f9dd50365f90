#include "agent/peers/peer_poller.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "agent/peers/peer_proxy.h"
#include "platform/socket.h"
#include "tests/agent/loopback_server.h"
#include "tests/support/eventually.h"
#include "tests/support/stepping_clock.h"

namespace orvel::agent {
namespace {

using namespace std::chrono_literals;

class CountingSink final : public PeerAlertSink {
 public:
  int64_t add_alert(AlertLevel, const AlertKind& kind, const std::string&) override {
    kinds.push_back(to_text(kind));
    return static_cast<int64_t>(kinds.size());
  }
  int64_t open_alert_id(const AlertKind&) override { return 0; }
  void resolve_alerts(const AlertKind&, const std::string& text) override { resolved.push_back(text); }
  std::vector<std::string> kinds;
  std::vector<std::string> resolved;
};

TEST(PeerPollLoop, PollsEveryPeerEachRoundUntilTheStop) {
  const std::vector<Peer> peers = {{"birou", "http://10.0.0.7:7878"}, {"sus", "http://sus.lan:7878/"}};
  StopSignal stop;
  SteppingClock clock;
  CountingSink sink;
  std::vector<std::string> urls;
  std::vector<std::string> titles;
  PeerPollHooks hooks;
  hooks.fetch = [&](const std::string& url, std::string* body) {
    urls.push_back(url);
    // The second peer never answers; after its seventh failure the agent stops.
    if (url.find("sus") != std::string::npos) {
      if (urls.size() == 14) stop.request_stop();
      return false;
    }
    *body = "5\twarn\tcald\n6\tinfo\tok\n";
    return true;
  };
  hooks.notify_on = [] { return true; };
  hooks.alerts = &sink;
  hooks.notify = [&](const std::string& title, const std::string&, bool) { titles.push_back(title); };

  peer_poll_loop(peers, hooks, stop, clock, 1ms);

  ASSERT_EQ(urls.size(), 14u);
  for (size_t i = 0; i < urls.size(); i += 2) {
    EXPECT_EQ(urls[i], "http://10.0.0.7:7878/api/alerts.txt");
    EXPECT_EQ(urls[i + 1], "http://sus.lan:7878//api/alerts.txt");  // the url as configured
  }
  EXPECT_EQ(sink.kinds, std::vector<std::string>{"peer:sus"});  // once, at the sixth failure
  EXPECT_EQ(titles, (std::vector<std::string>{"⚠ birou", "⚠ sus offline"}));
}

// Time moves only when a poll takes it or the poller waits; before each
// deadline some wake-ups come early, as from a spurious notification.
class GapClock final : public SteppingClock {
 public:
  int early_wakes = 0;
  std::function<bool()> stop_now;  // true: the stop arrives during this wait
  StopSignal* stop = nullptr;

  void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, TimePoint deadline) override {
    if (stop_now && stop_now()) {
      // What the signal thread does, minus the lock the poller already holds.
      lock.unlock();
      stop->request_stop();
      lock.lock();
      return;
    }
    if (woken_++ < early_wakes) return;
    woken_ = 0;
    SteppingClock::wait_until(lock, cv, deadline);
  }

 private:
  int woken_ = 0;
};

TEST(PeerPollLoop, WaitsTheRoundGapAndEndsAtOnceOnTheStop) {
  const std::vector<Peer> peers = {{"birou", "http://10.0.0.7:7878"}};
  StopSignal stop;
  GapClock clock;
  clock.stop = &stop;
  clock.early_wakes = 3;
  CountingSink sink;
  std::vector<AgentClock::TimePoint> polled;
  PeerPollHooks hooks;
  hooks.fetch = [&](const std::string&, std::string*) {
    polled.push_back(clock.now());
    clock.advance(2);  // the poll itself takes two seconds
    return false;
  };
  hooks.notify_on = [] { return false; };
  hooks.alerts = &sink;
  clock.stop_now = [&] { return polled.size() == 3; };

  peer_poll_loop(peers, hooks, stop, clock, 10s);

  // Each round starts the gap after the previous one ended; the early
  // wake-ups start none, and the stop in the third wait ends the loop.
  ASSERT_EQ(polled.size(), 3u);
  EXPECT_EQ(polled[1] - polled[0], 12s);
  EXPECT_EQ(polled[2] - polled[1], 12s);
}

TEST(PeerPollLoop, StopWakesTheRealWait) {
  const std::vector<Peer> peers = {{"birou", "http://10.0.0.7:7878"}};
  StopSignal stop;
  CountingSink sink;
  std::atomic<int> polls{0};
  PeerPollHooks hooks;
  hooks.fetch = [&](const std::string&, std::string*) {
    ++polls;
    return false;
  };
  hooks.notify_on = [] { return false; };
  hooks.alerts = &sink;
  const auto start = std::chrono::steady_clock::now();
  // A gap far longer than any stall of a loaded machine: the stop, not the
  // deadline, must end the wait.
  const auto gap = std::chrono::minutes(10);
  std::thread poller([&] { peer_poll_loop(peers, hooks, stop, system_agent_clock(), gap); });
  EXPECT_TRUE(eventually([&] { return polls.load() > 0; }, 60000));
  stop.request_stop();
  poller.join();
  EXPECT_EQ(polls.load(), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, gap / 2);
}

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
