#include "common/http/http_server.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/fd_io.h"
#include "platform/socket.h"

namespace orvel {

namespace {

using Clock = std::chrono::steady_clock;

// When the descriptor table is full poll() keeps reporting the pending
// connection; without a pause the loop would spin.
constexpr auto kOutOfDescriptorsPause = std::chrono::milliseconds(50);
constexpr auto kDrainStep = std::chrono::milliseconds(20);
// Unread request bytes dropped before the close at most.
constexpr size_t kLingerMaxBytes = 64 * 1024;

int ms_left(Clock::time_point start, int budget_ms) {
  auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  return static_cast<int>(std::max<long long>(0, budget_ms - spent));
}

bool wait_for_zero(const std::atomic<int>& counter, int timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (counter.load() > 0) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace

// What the server and its connection threads share; each thread holds it
// until it ends.
struct HttpServer::Shared {
  explicit Shared(HttpServerOptions o) : options(std::move(o)) {}
  const HttpServerOptions options;
  std::atomic<int> port{0};
  std::atomic<int> active{0};
  std::atomic<int> in_handler{0};
  std::atomic<bool> closing{false};
};

HttpServer::HttpServer(HttpServerOptions options) : shared_(std::make_shared<Shared>(std::move(options))) {}

HttpServer::~HttpServer() = default;

bool HttpServer::listen(const std::string& bind_address, int port, std::string& error) {
  listener_.reset();
  shared_->port = 0;
  int bound = 0;
  switch (tcp_listen_ipv4(bind_address, port, shared_->options.listen_backlog, &listener_, &bound)) {
    case ListenOutcome::kListening:
      shared_->port = bound;
      return true;
    case ListenOutcome::kSocketFailed:
      error = "socket failed";
      return false;
    case ListenOutcome::kBadAddress:
      error = "bad bind address " + bind_address;
      return false;
    case ListenOutcome::kBindFailed:
      error = "port " + std::to_string(port) + " is busy";
      return false;
  }
  return false;
}

int HttpServer::port() const { return shared_->port; }

int HttpServer::active_connections() const { return shared_->active; }

bool HttpServer::wait_connections(int timeout_ms) const { return wait_for_zero(shared_->active, timeout_ms); }

bool HttpServer::wait_handlers(int timeout_ms) const { return wait_for_zero(shared_->in_handler, timeout_ms); }

const HttpServerOptions& HttpServer::options() const { return shared_->options; }

void HttpServer::serve_connection(UniqueFd socket, const HttpHandler& handler) {
  shared_->active.fetch_add(1);
  handle_connection(*shared_, std::move(socket), handler);
}

void HttpServer::serve(const HttpHandler& handler, const std::function<bool()>& stop) {
  const HttpServerOptions& o = shared_->options;
  shared_->closing = false;
  for (;;) {
    if (stop()) {
      listener_.reset();
      shared_->port = 0;
      const auto drain_end = Clock::now() + std::chrono::milliseconds(o.drain_ms);
      while (shared_->active.load() >= 1 && Clock::now() < drain_end) std::this_thread::sleep_for(kDrainStep);
      shared_->closing = true;
      return;
    }
    if (poll_readable(listener_.get(), o.accept_poll_ms) != PollOutcome::kReady) continue;
    UniqueFd conn;
    switch (tcp_accept(listener_.get(), &conn)) {
      case AcceptOutcome::kAccepted:
        break;
      case AcceptOutcome::kOutOfDescriptors:
        std::this_thread::sleep_for(kOutOfDescriptorsPause);
        continue;
      case AcceptOutcome::kNothing:
      case AcceptOutcome::kFailed:
        continue;
    }
    if (shared_->active.load() >= o.max_connections) continue;  // closed at once, no reply
    shared_->active.fetch_add(1);
    try {
      std::thread([shared = shared_, conn = std::move(conn), handler]() mutable {
        handle_connection(*shared, std::move(conn), handler);
      }).detach();
    } catch (const std::system_error&) {
      shared_->active.fetch_sub(1);  // the lambda, and with it the socket, is gone
    }
  }
}

void HttpServer::handle_connection(Shared& shared, UniqueFd socket, const HttpHandler& handler) {
  struct Finish {
    Shared& shared;
    UniqueFd& socket;
    ~Finish() {
      socket.reset();
      shared.active.fetch_sub(1);
    }
  } finish{shared, socket};
  const HttpServerOptions& o = shared.options;
  const int fd = socket.get();
  const auto start = Clock::now();
  std::vector<char> chunk(std::max<size_t>(o.recv_chunk_bytes, 1));

  std::string received;
  size_t searched = 0;
  for (;;) {
    // Only the new bytes (and the three before them) can complete CR LF CR LF.
    if (find_head_end(received, searched < 3 ? 0 : searched - 3) != std::string::npos ||
        received.size() > o.head.max_head_bytes)
      break;
    searched = received.size();
    int wait_ms = std::min(o.recv_idle_ms, ms_left(start, o.head_deadline_ms));
    if (wait_ms <= 0) return;  // trickled too long: no reply
    RecvResult r = recv_some(fd, chunk.data(), chunk.size(), wait_ms);
    if (r.outcome != RecvOutcome::kData) return;  // gone or silent: no reply
    received.append(chunk.data(), r.bytes);
  }

  HeadParse parsed = parse_request_head(received, o.head);
  received.clear();
  received.shrink_to_fit();
  HttpResp resp;
  bool is_head = false;
  switch (parsed.status) {
    case HeadStatus::kDrop:
    case HeadStatus::kNeedMore:  // cannot happen after the loop above
      return;
    case HeadStatus::kBad:
      resp.status = 400;
      break;
    case HeadStatus::kComplete: {
      HttpReq& req = parsed.request;
      // A short body is handed on as it is: the handler decides.
      while (req.body.size() < parsed.content_length) {
        int wait_ms = std::min(o.recv_idle_ms, ms_left(start, o.request_deadline_ms));
        if (wait_ms <= 0) break;
        RecvResult r = recv_some(fd, chunk.data(), chunk.size(), wait_ms);
        if (r.outcome != RecvOutcome::kData) break;
        req.body.append(chunk.data(), r.bytes);
      }
      // Announce the handler call before looking at the flag, so that a
      // shutdown either sees us in the handler or we see it closing.
      shared.in_handler.fetch_add(1);
      if (shared.closing.load()) {
        shared.in_handler.fetch_sub(1);
        return;
      }
      resp = handler(req);
      shared.in_handler.fetch_sub(1);
      is_head = req.method == "HEAD";
      break;
    }
  }
  send_all(fd, format_response(resp, is_head), o.send_piece_bytes, o.send_deadline_ms);
  shutdown_write(fd);
  if (o.linger_ms > 0) {
    const auto linger_start = Clock::now();
    size_t dropped = 0;
    for (int left; dropped < kLingerMaxBytes && (left = ms_left(linger_start, o.linger_ms)) > 0;) {
      RecvResult r = recv_some(fd, chunk.data(), chunk.size(), left);
      if (r.outcome != RecvOutcome::kData) break;
      dropped += r.bytes;
    }
  }
}

}  // namespace orvel
