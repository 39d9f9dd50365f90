#include "common/http/http_server.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>
#include <optional>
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
// How often a full server looks again for a slot it may free.
constexpr auto kRoomWaitStep = std::chrono::milliseconds(10);
// Unread request bytes dropped before the close at most.
constexpr size_t kLingerMaxBytes = 64 * 1024;
// A streamed body is read and sent in pieces of this size.
constexpr size_t kStreamPieceBytes = 64 * 1024;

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

// Sends `data` in pieces of at most kStreamPieceBytes, calling `progressed`
// after each; `time_left` as in send_answer.
template <typename TimeLeft, typename Progressed>
bool send_pieces(int fd, std::string_view data, TimeLeft& time_left, const Progressed& progressed) {
  while (!data.empty()) {
    const int left = time_left();
    if (left < 0) return false;
    const std::string_view piece = data.substr(0, kStreamPieceBytes);
    if (!send_all(fd, piece, piece.size(), left)) return false;
    data.remove_prefix(piece.size());
    progressed();
  }
  return true;
}

// Sends the head and the body, the body piece by piece from its source when
// it has one, all within the send deadline, calling `progressed` whenever
// the client has taken another piece. False when it could not all go.
template <typename Progressed>
bool send_answer(int fd, const HttpResp& resp, bool is_head, const HttpServerOptions& o, const Progressed& progressed) {
  const auto start = Clock::now();
  // The time left for the next send (0: no bound); -1 once it has run out.
  auto time_left = [&] {
    if (o.send_deadline_ms <= 0) return 0;
    const int left = ms_left(start, o.send_deadline_ms);
    return left > 0 ? left : -1;
  };
  if (!send_pieces(fd, format_response(resp, is_head), time_left, progressed)) return false;
  if (is_head || !resp.body_source) return true;
  HttpBodySource& source = *resp.body_source;
  std::vector<char> piece(kStreamPieceBytes);
  for (uint64_t sent = 0, size = source.size(); sent < size;) {
    const long long n =
        source.read(sent, piece.data(), static_cast<size_t>(std::min<uint64_t>(piece.size(), size - sent)));
    if (n <= 0) return false;
    if (!send_pieces(fd, std::string_view(piece.data(), static_cast<size_t>(n)), time_left, progressed)) return false;
    sent += static_cast<uint64_t>(n);
  }
  return true;
}

}  // namespace

// One live connection as the accept loop sees it when it looks for a slot
// to free.
struct HttpServer::Slot {
  int fd = -1;  // owned by the connection thread, which erases the slot before closing it
  bool reading = true;   // its request has not arrived whole yet
  bool sending = false;  // its answer is being sent
  bool evicted = false;  // its socket was shut down to free the slot
  // When its thread first waited for the request; unset until then.
  std::optional<Clock::time_point> waiting_since;
  // While sending: when the client last took a piece (or the answer began).
  Clock::time_point last_progress;
};

// What the server and its connection threads share; each thread holds it
// until it ends.
struct HttpServer::Shared {
  explicit Shared(HttpServerOptions o) : options(std::move(o)) {}
  const HttpServerOptions options;
  std::atomic<int> port{0};
  std::atomic<int> active{0};
  std::atomic<int> in_handler{0};
  std::atomic<bool> closing{false};
  std::mutex slots_lock;
  std::list<Slot> slots;  // one per live connection, in the order of accepting
  int evicted = 0;        // slots in `slots` marked evicted

  std::list<Slot>::iterator add_slot(int fd) {
    std::lock_guard<std::mutex> lk(slots_lock);
    Slot s;
    s.fd = fd;
    slots.push_back(s);
    return std::prev(slots.end());
  }
  void drop_slot(std::list<Slot>::iterator slot) {
    std::lock_guard<std::mutex> lk(slots_lock);
    if (slot->evicted) --evicted;
    slots.erase(slot);
  }
  // The connection's thread is about to wait for (more of) its request.
  void waiting(std::list<Slot>::iterator slot) {
    std::lock_guard<std::mutex> lk(slots_lock);
    if (!slot->waiting_since) slot->waiting_since = Clock::now();
  }
  // The request has arrived whole; false when the slot was taken from it
  // meanwhile.
  bool request_read(std::list<Slot>::iterator slot) {
    std::lock_guard<std::mutex> lk(slots_lock);
    slot->reading = false;
    return !slot->evicted;
  }
  // The answer is about to be sent, or the client has just taken a piece.
  void progressed(std::list<Slot>::iterator slot) {
    std::lock_guard<std::mutex> lk(slots_lock);
    slot->sending = true;
    slot->last_progress = Clock::now();
  }
  void sent(std::list<Slot>::iterator slot) {
    std::lock_guard<std::mutex> lk(slots_lock);
    slot->sending = false;
  }
  enum class Room { kFree, kEvictable, kWait, kFull };
  // Whether a new connection may start now (kFree, or kEvictable: a slot
  // can be taken), may start once a connection has had its grace or an
  // answer has stalled long enough (kWait), or must be refused (kFull).
  // The slot taken is the one of the oldest connection still reading its
  // request, else the one of the answer stalled longest. With `evict` it
  // is given up, its thread woken by the shutdown of its socket.
  Room room(bool evict) {
    std::lock_guard<std::mutex> lk(slots_lock);
    if (static_cast<int>(slots.size()) - evicted < options.max_connections) return Room::kFree;
    if (!options.evict_slowest_request) return Room::kFull;
    const auto now = Clock::now();
    Slot* victim = nullptr;
    // The order of accepting decides, not when the threads got to run: a
    // connection accepted later never goes before an older one.
    auto oldest_reading = std::find_if(slots.begin(), slots.end(), [](const Slot& s) { return s.reading && !s.evicted; });
    if (oldest_reading != slots.end()) {
      if (!oldest_reading->waiting_since ||
          now - *oldest_reading->waiting_since < std::chrono::milliseconds(options.evict_grace_ms))
        return Room::kWait;
      victim = &*oldest_reading;
    } else if (options.send_stall_ms > 0) {
      bool any_sending = false;
      for (Slot& s : slots) {
        if (!s.sending || s.evicted) continue;
        any_sending = true;
        if (now - s.last_progress >= std::chrono::milliseconds(options.send_stall_ms) &&
            (!victim || s.last_progress < victim->last_progress))
          victim = &s;
      }
      if (!victim) return any_sending ? Room::kWait : Room::kFull;
    } else {
      return Room::kFull;
    }
    if (evict) {
      victim->evicted = true;
      ++evicted;
      shutdown_both(victim->fd);
    }
    return Room::kEvictable;
  }
};

HttpServer::HttpServer(HttpServerOptions options) : shared_(std::make_shared<Shared>(std::move(options))) {}

HttpServer::~HttpServer() = default;

bool HttpServer::listen(const std::string& bind_address, int port, std::string& error) {
  listener_.reset();
  shared_->port = 0;
  int bound = 0;
  std::string why;
  switch (tcp_listen_ipv4(bind_address, port, shared_->options.listen_backlog, &listener_, &bound, &why)) {
    case ListenOutcome::kListening:
      shared_->port = bound;
      return true;
    case ListenOutcome::kSocketFailed:
      error = "socket failed";
      return false;
    case ListenOutcome::kBadAddress:
      error = "bad bind address " + bind_address;
      return false;
    case ListenOutcome::kPortBusy:
      error = "port " + std::to_string(port) + " is busy";
      return false;
    case ListenOutcome::kBindFailed:
      error = why;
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
  auto slot = shared_->add_slot(socket.get());
  handle_connection(*shared_, slot, std::move(socket), handler);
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
    // Every slot is taken and the one to give up its slot is not due yet:
    // the next connections wait in the listen backlog until it is.
    if (shared_->room(false) == Shared::Room::kWait) {
      std::this_thread::sleep_for(kRoomWaitStep);
      continue;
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
    // A slot found free or due a moment ago may be busy again (the slot's
    // request arrived meanwhile); one that is due soon is waited for.
    Shared::Room room;
    while ((room = shared_->room(true)) == Shared::Room::kWait && !stop()) std::this_thread::sleep_for(kRoomWaitStep);
    if (room == Shared::Room::kFull || room == Shared::Room::kWait) continue;  // closed at once, no reply
    shared_->active.fetch_add(1);
    auto slot = shared_->add_slot(conn.get());
    try {
      std::thread([shared = shared_, slot, conn = std::move(conn), handler]() mutable {
        handle_connection(*shared, slot, std::move(conn), handler);
      }).detach();
    } catch (const std::system_error&) {
      // The lambda, and with it the socket, is gone.
      shared_->drop_slot(slot);
      shared_->active.fetch_sub(1);
    }
  }
}

void HttpServer::handle_connection(Shared& shared, std::list<Slot>::iterator slot, UniqueFd socket,
                                   const HttpHandler& handler) {
  struct Finish {
    Shared& shared;
    std::list<Slot>::iterator slot;
    UniqueFd& socket;
    ~Finish() {
      shared.drop_slot(slot);  // before the close: the accept loop must never shut down a reused number
      socket.reset();
      shared.active.fetch_sub(1);
    }
  } finish{shared, slot, socket};
  const HttpServerOptions& o = shared.options;
  const int fd = socket.get();
  const auto start = Clock::now();
  std::vector<char> chunk(std::max<size_t>(o.recv_chunk_bytes, 1));

  std::string received;
  size_t searched = 0;
  bool have_request_line = false;
  bool waited = false;
  for (;;) {
    // Only the new bytes (and the three before them) can complete CR LF CR LF.
    if (find_head_end(received, searched < 3 ? 0 : searched - 3) != std::string::npos ||
        received.size() > o.head.max_head_bytes)
      break;
    if (!have_request_line) have_request_line = received.find("\r\n", searched < 1 ? 0 : searched - 1) != std::string::npos;
    searched = received.size();
    int wait_ms = std::min(o.recv_idle_ms, ms_left(start, o.head_deadline_ms));
    if (!have_request_line && o.request_line_deadline_ms > 0)
      wait_ms = std::min(wait_ms, ms_left(start, o.request_line_deadline_ms));
    if (wait_ms <= 0) return;  // trickled too long: no reply
    if (!waited) {
      shared.waiting(slot);
      waited = true;
    }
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
      if (!shared.request_read(slot)) return;  // its slot went to a newer connection
      // Announce the handler call before looking at the flag, so that a
      // shutdown either sees us in the handler or we see it closing.
      shared.in_handler.fetch_add(1);
      if (shared.closing.load()) {
        shared.in_handler.fetch_sub(1);
        return;
      }
      try {
        resp = handler(req);
      } catch (...) {
        // A handler that failed loudly gets an error answer; the thread,
        // and with it the process, goes on.
        resp = HttpResp{};
        resp.status = 500;
      }
      shared.in_handler.fetch_sub(1);
      is_head = req.method == "HEAD";
      break;
    }
  }
  if (parsed.status != HeadStatus::kComplete) shared.request_read(slot);
  shared.progressed(slot);
  send_answer(fd, resp, is_head, o, [&] { shared.progressed(slot); });
  shared.sent(slot);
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
