// A loopback HTTP server for the agent's client-side tests: serves one
// connection per given answer, in turn. Each connection's request head and
// the body its Content-Length names are recorded, then answered as the test
// says.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"

namespace orvel::agent {

class LoopbackServer {
 public:
  enum class Mode { kAnswer, kCloseSilently, kStaySilent, kDrip };

  LoopbackServer(Mode mode, std::string answer = "") : LoopbackServer(mode, std::vector<std::string>{answer}) {}
  // One connection per answer (kAnswer), in order.
  explicit LoopbackServer(std::vector<std::string> answers) : LoopbackServer(Mode::kAnswer, std::move(answers)) {}
  ~LoopbackServer() {
    stop_ = true;
    thread_.join();
  }
  std::string url(const std::string& target = "/api/x") const {
    return "http://127.0.0.1:" + std::to_string(port_) + target;
  }
  int port() const { return port_; }
  // The first request, once every connection has been served.
  std::string request() { return requests().at(0); }
  std::vector<std::string> requests() {
    finish();
    return requests_;
  }
  // The requests received so far, without waiting.
  std::vector<std::string> requests_so_far() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

 private:
  LoopbackServer(Mode mode, std::vector<std::string> answers) : mode_(mode), answers_(std::move(answers)) {
    EXPECT_EQ(tcp_listen_ipv4("127.0.0.1", 0, 8, &listener_, &port_), ListenOutcome::kListening);
    thread_ = std::thread([this] {
      for (const std::string& answer : answers_)
        if (!serve(answer)) break;
    });
  }
  void finish() {
    if (thread_.joinable()) thread_.join();
    thread_ = std::thread([] {});
  }
  bool serve(const std::string& answer) {
    UniqueFd conn;
    for (int i = 0; i < 500 && !stop_; ++i) {
      if (tcp_accept(listener_.get(), &conn) == AcceptOutcome::kAccepted) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!conn) return false;
    std::string request;
    char buf[4096];
    while (!stop_) {
      size_t head_end = request.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        size_t cl = request.find("Content-Length: ");
        size_t want = cl == std::string::npos ? 0 : std::stoul(request.substr(cl + 16));
        if (request.size() >= head_end + 4 + want) break;
      }
      RecvResult r = recv_some(conn.get(), buf, sizeof buf, 100);
      if (r.outcome == RecvOutcome::kData) request.append(buf, r.bytes);
      else if (r.outcome != RecvOutcome::kTimeout) break;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(request);
    }
    switch (mode_) {
      case Mode::kAnswer:
        send_all(conn.get(), answer, 1 << 16);
        break;
      case Mode::kCloseSilently:
        break;
      case Mode::kStaySilent:
        while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        break;
      case Mode::kDrip:
        send_all(conn.get(), "HTTP/1.0 200 OK\r\n", 64);
        while (!stop_ && send_all(conn.get(), "x", 1)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        break;
    }
    return true;
  }

  Mode mode_;
  std::vector<std::string> answers_;
  UniqueFd listener_;
  int port_ = 0;
  std::mutex mutex_;
  std::vector<std::string> requests_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A loopback port free a moment ago, for a program the test starts to
// listen on.
inline int free_port() {
  UniqueFd listener;
  int port = 0;
  EXPECT_EQ(tcp_listen_ipv4("127.0.0.1", 0, 1, &listener, &port), ListenOutcome::kListening);
  return port;
}

// A loopback port nothing listens on: connections to it are refused at once.
// It stays bound, without listening, until the test program ends, so that no
// other program running meanwhile is handed it.
inline int refused_port() {
  static std::mutex lock;
  static std::vector<UniqueFd> held;
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  EXPECT_EQ(::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&sa), &len), 0);
  std::lock_guard<std::mutex> lk(lock);
  held.push_back(std::move(fd));
  return ntohs(sa.sin_port);
}

}  // namespace orvel::agent
