#include "agent/peers/peer_poller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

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

  void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable&, TimePoint deadline) override {
    if (stop_arrives(lock)) return;
    if (woken_++ < early_wakes) return;
    woken_ = 0;
    t = std::max(t, deadline);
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
  clock.stop_on_wait = [&] { return polled.size() == 3; };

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

}  // namespace
}  // namespace orvel::agent
