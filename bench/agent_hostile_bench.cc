// The real orveld under connections that hold its slots on loopback: half of
// them send nothing, half send a request head one byte a second, and all
// reconnect at once whenever the agent drops them. Once a second the
// dashboard page and the light report are each fetched on a fresh
// connection; prints how often they were served.
// Usage: agent_hostile_bench [seconds] [connections]  (40 and 64 by default)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "tester/runner/child_process.h"
#include "tests/support/hostile_clients.h"
#include "tests/support/test_support.h"

using namespace orvel::tester;
using Clock = std::chrono::steady_clock;

namespace {

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Starts orveld on a free loopback port with its files under `home`; the
// port, or 0 when it did not come up.
int start_agent(const TempDir& home, ChildProcess& child) {
  std::string error;
  if (!spawn_process("/usr/bin/env",
                     {"HOME=" + home.path(), "XDG_CONFIG_HOME=" + home.file("cfg"), "XDG_DATA_HOME=" + home.file("data"),
                      ORVELD_EXE, "--port", "0"},
                     child, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 0;
  }
  const std::string marker = "orveld: listening on 127.0.0.1:";
  std::string line;
  for (auto t0 = Clock::now(); since(t0) < 30;) {
    const LineRead got = child.read_line(line, 200);
    if (got == LineRead::kEnded) break;
    if (got == LineRead::kLine && line.rfind(marker, 0) == 0) return std::atoi(line.c_str() + marker.size());
  }
  std::fprintf(stderr, "orveld did not start\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 40;
  const int connections = argc > 2 ? std::atoi(argv[2]) : 64;
  TempDir home;
  ChildProcess agent;
  const int port = start_agent(home, agent);
  if (port == 0) return 1;
  const std::string host = "127.0.0.1:" + std::to_string(port);
  int tried = 0, page = 0, report = 0, drops = 0;
  {
    // A byte a minute, spread over the minute: idle for the agent's limits.
    SlowHeadClients idle(port, connections / 2, 60000);
    SlowHeadClients slow(port, connections - connections / 2, 1000);
    std::this_thread::sleep_for(std::chrono::seconds(2));  // every slot is taken by now
    const auto t0 = Clock::now();
    while (since(t0) < seconds) {
      const auto tick = Clock::now();
      ++tried;
      page += fetch_whole(port, "/", host, 3000);
      report += fetch_whole(port, "/api/metrics?lite=1", host, 3000);
      std::printf("  %5.1f s: page served %d of %d, light report %d of %d\n", since(t0), page, tried, report, tried);
      std::fflush(stdout);
      std::this_thread::sleep_until(tick + std::chrono::seconds(1));
    }
    drops = idle.drops() + slow.drops();
  }
  std::printf("agent attack: %d idle or slow connections that reconnect, for %d s (%d dropped by the agent): "
              "page served %d of %d (%.0f %%), light report %d of %d (%.0f %%)\n",
              connections, seconds, drops, page, tried, 100.0 * page / tried, report, tried, 100.0 * report / tried);
  agent.kill();
  agent.wait();
  return 0;
}
