// The real orveld proxying a peer that answers every request with almost
// 8 MiB: what the agent's resident memory is idle, at its peak under the
// attack, and once the attack is over.
//   read:    rounds of 32 clients at once ask /peer/1/api/metrics and read
//            the whole answer.
//   noread:  32 clients ask and never read, so every answer stays with the
//            agent until the send deadline drops it.
// The peer's answers name their length (almost 8 MiB), or with "over" they
// are 9 MiB without a length, which the agent cuts at its 8 MiB limit.
// Usage: agent_proxy_memory_bench [rounds] [over]  (3 rounds by default)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/fd_io.h"
#include "platform/process.h"
#include "platform/socket.h"
#include "tests/support/hostile_clients.h"
#include "tests/support/test_support.h"

using namespace orvel;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kClients = 32;
constexpr size_t kAnswerBytes = (8u << 20) - 4096;

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// A peer on loopback that answers every connection, each on a thread of its
// own, with 200 and a big body.
class BigPeer {
 public:
  explicit BigPeer(bool oversized) {
    if (tcp_listen_ipv4("127.0.0.1", 0, 128, &listener_, &port_) != ListenOutcome::kListening) port_ = 0;
    const std::string answer =
        oversized ? "HTTP/1.0 200 OK\r\n\r\n" + std::string(9u << 20, '7')
                  : "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(kAnswerBytes) + "\r\n\r\n" +
                        std::string(kAnswerBytes, '7');
    thread_ = std::thread([this, answer] {
      while (!stop_) {
        UniqueFd conn;
        if (tcp_accept(listener_.get(), &conn) != AcceptOutcome::kAccepted) {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
          continue;
        }
        std::thread([c = std::move(conn), &answer]() mutable {
          char buf[4096];
          std::string head;
          while (head.find("\r\n\r\n") == std::string::npos) {
            RecvResult r = recv_some(c.get(), buf, sizeof buf, 5000);
            if (r.outcome != RecvOutcome::kData) return;
            head.append(buf, r.bytes);
          }
          send_all(c.get(), answer, 1 << 16, 20000);
        }).detach();
      }
    });
  }
  ~BigPeer() {
    stop_ = true;
    thread_.join();
  }
  int port() const { return port_; }

 private:
  UniqueFd listener_;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// orveld with its own folders and the peer in its configuration.
struct Agent {
  TempDir home;
  PipedChild child;
  int port = 0;
  std::string output;

  bool start(int peer_port) {
    std::filesystem::create_directories(home.file("cfg/Orvel"));
    write_file(home.file("cfg/Orvel/orvel.conf"), "peer = rau | 127.0.0.1:" + std::to_string(peer_port) + "\n");
    const std::vector<std::string> argv = {"XDG_CONFIG_HOME=" + home.file("cfg"), "XDG_DATA_HOME=" + home.file("data"),
                                           "HOME=" + home.path(), ORVELD_EXE, "--port", "0"};
    if (spawn_piped("/usr/bin/env", argv, &child) != SpawnOutcome::kStarted) return false;
    const std::string marker = "orveld: listening on 127.0.0.1:";
    for (auto t0 = Clock::now(); since(t0) < 30;) {
      char buf[4096];
      ReadResult r = read_some(child.output.get(), buf, sizeof buf);
      if (r.outcome == ReadOutcome::kData) output.append(buf, r.bytes);
      const size_t at = output.find(marker);
      if (at != std::string::npos && output.find('\n', at) != std::string::npos) {
        port = std::atoi(output.c_str() + at + marker.size());
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  ~Agent() {
    if (child.pid > 0) {
      kill_process_group(child.pid);
      wait_process(child.pid, 10000);
    }
  }
};

// Samples the agent's resident memory every 50 ms while `work` runs.
template <typename F>
long peak_rss_during(int pid, F work) {
  std::atomic<bool> done{false};
  std::atomic<long> peak{0};
  std::thread sampler([&] {
    while (!done) {
      peak = std::max(peak.load(), process_rss_kb(pid));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  work();
  done = true;
  sampler.join();
  return peak.load();
}

// The resident memory once it has stopped falling (at most 10 s).
long settled_rss(int pid) {
  long last = process_rss_kb(pid);
  for (int i = 0; i < 20; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long now = process_rss_kb(pid);
    if (now >= last) return now;
    last = now;
  }
  return last;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const bool oversized = argc > 2 && std::string(argv[2]) == "over";
  BigPeer peer(oversized);
  Agent agent;
  if (peer.port() == 0 || !agent.start(peer.port())) {
    std::fprintf(stderr, "the agent did not start\n%s", agent.output.c_str());
    return 1;
  }
  const int pid = agent.child.pid;
  const std::string host = "127.0.0.1:" + std::to_string(agent.port);
  std::this_thread::sleep_for(std::chrono::seconds(2));  // the first sampling passes
  std::printf("agent idle: %ld kB resident\n", process_rss_kb(pid));

  std::atomic<int> served{0};
  const long peak_read = peak_rss_during(pid, [&] {
    for (int round = 0; round < rounds; ++round) {
      std::vector<std::thread> clients;
      for (int i = 0; i < kClients; ++i)
        clients.emplace_back([&] { served += fetch_whole(agent.port, "/peer/1/api/metrics", host, 60000); });
      for (std::thread& t : clients) t.join();
    }
  });
  std::printf("read:   %d rounds of %d clients, %d answers whole; peak %ld kB, then %ld kB resident\n", rounds,
              kClients, served.load(), peak_read, settled_rss(pid));

  const auto t0 = Clock::now();
  const long peak_noread = peak_rss_during(pid, [&] {
    NonReadingClients clients(agent.port, kClients,
                              "GET /peer/1/api/metrics HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
    while (since(t0) < 5) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  });
  const bool page = fetch_whole(agent.port, "/api/metrics?lite=1", host, 10000);
  std::printf("noread: %d clients for 5 s; peak %ld kB, then %ld kB resident; the agent %s\n", kClients, peak_noread,
              settled_rss(pid), page ? "answers" : "does not answer");
  return 0;
}
