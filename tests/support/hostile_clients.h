// Clients that misbehave on purpose, for the tests and benches of the HTTP
// servers: loopback only, bounded in number, stopped by their owner.
#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

// Connections that send a request head one byte at a time, `interval_ms`
// apart, and reconnect at once whenever the server drops them. Runs on one
// thread of its own from the constructor to the destructor.
class SlowHeadClients {
 public:
  SlowHeadClients(int port, int count, int interval_ms);
  ~SlowHeadClients();
  SlowHeadClients(const SlowHeadClients&) = delete;
  SlowHeadClients& operator=(const SlowHeadClients&) = delete;

  // Connections dropped by the server so far.
  int drops() const { return drops_.load(); }

 private:
  void run(int port, int count, int interval_ms);
  std::atomic<bool> stop_{false};
  std::atomic<int> drops_{0};
  std::thread thread_;
};

// Connections with a small receive buffer that each send `request` and then
// never read; closed by the destructor.
class NonReadingClients {
 public:
  NonReadingClients(int port, int count, const std::string& request, int receive_buffer_bytes = 4096);
  ~NonReadingClients();
  NonReadingClients(const NonReadingClients&) = delete;
  NonReadingClients& operator=(const NonReadingClients&) = delete;

  int connected() const { return static_cast<int>(fds_.size()); }

 private:
  std::vector<int> fds_;
};

// One GET of `target` on a fresh connection, given at most timeout_ms in
// all; true when a whole answer with status 200 and its full Content-Length
// came back.
bool fetch_whole(int port, const std::string& target, const std::string& host, int timeout_ms);

// Figures of a process from /proc/<pid>/status; -1 when unreadable.
long process_threads(int pid);
long process_rss_kb(int pid);
