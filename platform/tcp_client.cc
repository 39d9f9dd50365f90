/*
 * Client side of TCP for the agent: resolve_ipv4 turns a host into an Ipv4Endpoint,
 * tcp_connect_ipv4 opens a non-blocking connection to it, and send_with_timeout writes bytes on
 * it. Each function builds its own steady-clock deadline from timeout_ms and treats a negative
 * value as 0. A name look-up shares one Lookup record between the waiting caller and a detached
 * thread through a shared_ptr, so whichever finishes last frees it.
 */
#include "platform/tcp_client.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace orvel {

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0, so poll never gets a negative value, which it would take as an endless wait.
int ms_left(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// State shared by resolve_ipv4 and its look-up thread. The fields are read and written only under
// mutex, and are written once, when done becomes true.
struct Lookup {
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  bool found = false;
  uint32_t address_be = 0;
};

// Runs getaddrinfo without holding the mutex and then publishes the result under it. The caller
// may already have stopped waiting; the shared_ptr keeps lookup alive either way.
void run_lookup(const std::string& host, const std::shared_ptr<Lookup>& lookup) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  bool found = false;
  uint32_t address = 0;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &list) == 0 && list) {
    found = true;
    // Only the first entry is used. The AF_INET hint makes ai_addr a sockaddr_in, and s_addr is
    // kept in network byte order.
    address = reinterpret_cast<const sockaddr_in*>(list->ai_addr)->sin_addr.s_addr;
  }
  if (list) ::freeaddrinfo(list);
  std::lock_guard<std::mutex> lock(lookup->mutex);
  lookup->done = true;
  lookup->found = found;
  lookup->address_be = address;
  lookup->done_cv.notify_all();
}

}  // namespace

bool resolve_ipv4(const std::string& host, uint16_t port, int timeout_ms, Ipv4Endpoint* out) {
  in_addr numeric{};
  // Dotted text needs no thread or wait, so it succeeds even with timeout_ms 0.
  if (::inet_pton(AF_INET, host.c_str(), &numeric) == 1) {
    *out = {numeric.s_addr, port};
    return true;
  }
  if (host.empty()) return false;
  auto lookup = std::make_shared<Lookup>();
  try {
    // std::thread copies host into its own arguments, so the thread does not depend on the
    // caller's string. If the thread cannot start, std::thread throws, and that is reported as a
    // failed look-up.
    std::thread(run_lookup, host, lookup).detach();
  } catch (...) {
    return false;
  }
  std::unique_lock<std::mutex> lock(lookup->mutex);
  // The predicate covers spurious wake-ups and a look-up that finished before the wait began. On
  // time-out the thread keeps running and its result is thrown away.
  if (!lookup->done_cv.wait_for(lock, std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms),
                                [&] { return lookup->done; }))
    return false;
  if (!lookup->found) return false;
  *out = {lookup->address_be, port};
  return true;
}

bool tcp_connect_ipv4(const Ipv4Endpoint& endpoint, int timeout_ms, UniqueFd* connection) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return false;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = endpoint.address_be;
  sa.sin_port = htons(endpoint.port);
  // A non-blocking connect usually fails with EINPROGRESS. A return of 0 means it completed at
  // once and the wait is skipped.
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
    // EINTR is handled like EINPROGRESS: the attempt goes on in the background and is awaited the
    // same way.
    if (errno != EINPROGRESS && errno != EINTR) return false;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
    for (;;) {
      pollfd p{fd.get(), POLLOUT, 0};
      int rc = ::poll(&p, 1, ms_left(deadline));
      if (rc < 0 && errno == EINTR) continue;
      // A poll time-out or error gives false, and fd closes on return.
      if (rc <= 0) return false;
      break;
    }
    int err = 0;
    socklen_t len = sizeof err;
    // Being writable does not prove success; SO_ERROR holds the connect result, for example
    // ECONNREFUSED for a closed port.
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return false;
  }
  *connection = std::move(fd);
  return true;
}

size_t send_with_timeout(int fd, std::string_view data, int timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  size_t sent = 0;
  while (sent < data.size()) {
    // MSG_DONTWAIT makes each send return at once. All waiting happens in the poll below, against
    // the single deadline.
    ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      int rc = ::poll(&p, 1, ms_left(deadline));
      if (rc < 0 && errno == EINTR) continue;
      // A time-out or poll error ends the loop with the count sent so far. The caller can tell a
      // short send only from the return value.
      if (rc <= 0) break;
      continue;
    }
    // A send that returns 0, or fails with any other error, also ends the loop.
    break;
  }
  return sent;
}

}  // namespace orvel
