// Soak of the shared HTTP server, with the tester's limits, on loopback:
// 20,000 requests from 32 concurrent clients against a stub handler. Prints
// the request rate, the resident memory after the first thousand requests and
// at the end, and the descriptor and thread counts before and after. Exits 1
// when an answer was incomplete or something leaked.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/base/text.h"
#include "common/http/http_server.h"
#include "common/http/url.h"
#include "platform/small_file.h"

// A program of its own: the shared names are used unqualified.
using namespace orvel;

namespace {

constexpr int kClients = 32;
constexpr int kRequests = 20000;

long status_field(const char* name) {
  for (const std::string& line : split_lines(read_small_text("/proc/self/status", 1 << 20)))
    if (line.rfind(name, 0) == 0) return std::stol(line.substr(std::string(name).size()));
  return -1;
}

int open_fds() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// One request on a fresh connection; true when the whole answer came back.
bool one_request(int port, int id) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
    std::string req = "GET /api/state?since=" + std::to_string(id) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    if (::send(fd, req.data(), req.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(req.size())) {
      std::string got;
      char buf[16384];
      ssize_t n;
      while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) got.append(buf, static_cast<size_t>(n));
      std::string want_body = "{\"since\":" + std::to_string(id) + "}";
      ok = got.rfind("HTTP/1.1 200 OK\r\n", 0) == 0 && got.size() > want_body.size() &&
           got.compare(got.size() - want_body.size(), want_body.size(), want_body) == 0;
    }
  }
  ::close(fd);
  return ok;
}

}  // namespace

int main() {
  std::thread([] {}).join();  // let any runtime helper thread start before counting
  const int fds_before = open_fds();
  const long threads_before = status_field("Threads:");

  HttpServer server;
  std::string err;
  if (!server.listen("127.0.0.1", 0, err)) {
    std::fprintf(stderr, "%s\n", err.c_str());
    return 1;
  }
  const int port = server.port();
  std::atomic<bool> stop{false};
  HttpHandler handler = [](const HttpReq& req) {
    HttpResp resp;
    resp.body = "{\"since\":" + query_param(req.query, "since") + "}";
    return resp;
  };
  std::thread serve_thread([&] { server.serve(handler, [&] { return stop.load(); }); });

  std::atomic<int> next{0}, done{0}, failed{0};
  std::atomic<long> rss_after_first_1000{-1};
  auto t0 = std::chrono::steady_clock::now();
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&] {
      for (int id; (id = next.fetch_add(1)) < kRequests;) {
        if (!one_request(port, id)) ++failed;
        if (done.fetch_add(1) + 1 == 1000) rss_after_first_1000 = status_field("VmRSS:");
      }
    });
  }
  for (auto& t : clients) t.join();
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  long rss_end = status_field("VmRSS:");

  stop = true;
  serve_thread.join();
  bool drained = server.wait_connections(20000);
  for (int i = 0; i < 500 && status_field("Threads:") != threads_before; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const int fds_after = open_fds();
  const long threads_after = status_field("Threads:");

  std::printf("requests: %d from %d clients in %.2f s (%.0f requests/s)\n", kRequests, kClients, secs,
              kRequests / secs);
  std::printf("failed answers: %d\n", failed.load());
  std::printf("resident memory: %ld kB after 1000 requests, %ld kB at the end\n", rss_after_first_1000.load(),
              rss_end);
  std::printf("descriptors: %d before, %d after; threads: %ld before, %ld after; drained: %s\n", fds_before,
              fds_after, threads_before, threads_after, drained ? "yes" : "no");
  bool ok = failed == 0 && drained && fds_after == fds_before && threads_after == threads_before;
  return ok ? 0 : 1;
}
