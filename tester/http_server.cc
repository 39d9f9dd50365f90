/*
 * Serves HTTP from one process-wide listening socket. http_listen opens it. http_serve then polls
 * and accepts on the calling thread and hands each connection to a detached thread running
 * http_handle_connection. That thread reads one head and its body within their deadlines, calls
 * the handler and writes one response. The globals tie these together: g_active counts connection
 * threads from just before they start until they end, g_in_handler counts calls inside the
 * handler, and g_closing, set as http_serve returns, stops later handler calls.
 */
#include "tester/http_server.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <system_error>
#include <thread>

#include "platform/fd_io.h"
#include "platform/socket.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kRecvChunk = 8192;
constexpr size_t kSendPiece = 1048576;
// When the descriptor table is full poll() keeps reporting the pending
// connection; without a pause the loop would spin.
constexpr auto kOutOfDescriptorsPause = std::chrono::milliseconds(50);

UniqueFd g_listener;
std::atomic<int> g_port{0};
// Counted up by the accept loop before each thread starts, and down by Finish when the thread
// ends.
std::atomic<int> g_active{0};
std::atomic<int> g_in_handler{0};
std::atomic<bool> g_closing{false};

// Milliseconds of budget_ms not yet spent since start, never below 0; a 15000 ms budget after 16 s
// gives 0.
int ms_left(Clock::time_point start, int budget_ms) {
  auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  return static_cast<int>(std::max<long long>(0, budget_ms - spent));
}

// Checks every 5 ms; with timeout 0 and a nonzero counter it returns false at once.
bool wait_for_zero(const std::atomic<int>& counter, int timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (counter.load() > 0) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace

bool http_listen(const std::string& bind_address, int port, std::string& error) {
  // Any earlier listener is closed and the port and closing flag are cleared, so each listen
  // starts afresh.
  g_listener.reset();
  g_port = 0;
  g_closing = false;
  int bound = 0;
  switch (tcp_listen_ipv4(bind_address, port, kListenBacklog, &g_listener, &bound)) {
    case ListenOutcome::kListening:
      g_port = bound;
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

int http_listen_port() { return g_port; }

int http_active_connections() { return g_active; }

bool http_wait_connections(int timeout_ms) { return wait_for_zero(g_active, timeout_ms); }

bool http_wait_handlers(int timeout_ms) { return wait_for_zero(g_in_handler, timeout_ms); }

void http_handle_connection(UniqueFd socket, const HttpHandler& handler, const HttpTimings& timings) {
  // Runs on every return path below, so the socket is closed and the connection uncounted even
  // when the request is dropped without a reply.
  struct Finish {
    UniqueFd& socket;
    ~Finish() {
      socket.reset();
      g_active.fetch_sub(1);
    }
  } finish{socket};
  const int fd = socket.get();
  const auto start = Clock::now();
  char chunk[kRecvChunk];

  std::string received;
  size_t searched = 0;
  for (;;) {
    // Only the new bytes (and the three before them) can complete CR LF CR LF.
    if (find_head_end(received, searched < 3 ? 0 : searched - 3) != std::string::npos ||
        received.size() > kMaxHeadBytes)
      break;
    searched = received.size();
    // Waits the shorter of the idle limit and what is left of the head deadline, counted from
    // start; with 10000 ms idle and 3000 ms left it waits 3000 ms.
    int wait_ms = std::min(timings.recv_idle_ms, ms_left(start, timings.head_deadline_ms));
    if (wait_ms <= 0) return;  // trickled too long: no reply
    RecvResult r = recv_some(fd, chunk, sizeof chunk, wait_ms);
    if (r.outcome != RecvOutcome::kData) return;  // gone or silent: no reply
    received.append(chunk, r.bytes);
  }

  // The loop ends only when a blank line is found or more than kMaxHeadBytes are read, so the
  // status here is complete or bad, never need-more.
  HeadParse parsed = parse_request_head(received);
  received.clear();
  received.shrink_to_fit();
  HttpResp resp;
  bool is_head = false;
  if (parsed.status != HeadStatus::kComplete) {
    resp.status = 400;
  } else {
    HttpReq& req = parsed.request;
    // A short body is handed on as it is: the handler decides.
    while (req.body.size() < parsed.content_length) {
      // The body shares the request deadline with the head, both counted from the same start.
      int wait_ms = std::min(timings.recv_idle_ms, ms_left(start, timings.request_deadline_ms));
      if (wait_ms <= 0) break;
      RecvResult r = recv_some(fd, chunk, sizeof chunk, wait_ms);
      if (r.outcome != RecvOutcome::kData) break;
      req.body.append(chunk, r.bytes);
    }
    // Announce the handler call before looking at the flag, so that a
    // shutdown either sees us in the handler or we see it closing.
    g_in_handler.fetch_add(1);
    if (g_closing.load()) {
      g_in_handler.fetch_sub(1);
      return;
    }
    resp = handler(req);
    g_in_handler.fetch_sub(1);
    is_head = req.method == "HEAD";
  }
  send_all(fd, format_response(resp, is_head), kSendPiece);
  shutdown_write(fd);
}

void http_serve(const HttpHandler& handler, const std::function<bool()>& stop, const HttpTimings& timings) {
  for (;;) {
    if (stop()) {
      // Closing the listener first stops new connections while live ones drain; with default
      // timings the drain waits at most 50 × 20 ms = 1 s.
      g_listener.reset();
      g_port = 0;
      for (int i = 0; i < timings.drain_steps && g_active.load() >= 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(timings.drain_step_ms));
      // Set only after the drain, so connections that reach the handler during it are still
      // served.
      g_closing = true;
      return;
    }
    // A timeout goes back to the stop check, which therefore runs about every accept_poll_ms.
    if (poll_readable(g_listener.get(), timings.accept_poll_ms) != PollOutcome::kReady) continue;
    UniqueFd conn;
    switch (tcp_accept(g_listener.get(), &conn)) {
      case AcceptOutcome::kAccepted:
        break;
      case AcceptOutcome::kOutOfDescriptors:
        std::this_thread::sleep_for(kOutOfDescriptorsPause);
        continue;
      case AcceptOutcome::kNothing:
      case AcceptOutcome::kFailed:
        continue;
    }
    // Once kMaxLiveConnections threads are live, conn leaves scope here and the accepted socket is
    // closed.
    if (g_active.load() >= kMaxLiveConnections) continue;  // closed at once, no reply
    // Counted before the thread exists, so a drain or wait never misses a connection whose thread
    // has not yet run.
    g_active.fetch_add(1);
    try {
      // The socket is moved into the lambda and the handler and timings are copied into it, so the
      // thread does not depend on http_serve's arguments.
      std::thread([conn = std::move(conn), handler, timings]() mutable {
        http_handle_connection(std::move(conn), handler, timings);
      }).detach();
    } catch (const std::system_error&) {
      g_active.fetch_sub(1);  // the lambda, and with it the socket, is gone
    }
  }
}
