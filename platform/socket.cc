/*
 * Wraps the POSIX TCP calls for the servers in outcome enums: tcp_listen_ipv4 builds the listener,
 * tcp_accept takes one waiting connection per call, and recv_some and send_all move bytes on an
 * accepted socket under a steady-clock deadline. The functions share no state; each takes a raw
 * descriptor or fills a UniqueFd the caller owns. The listener is non-blocking, so tcp_accept
 * returns kNothing instead of waiting when the queue is empty.
 */
#include "platform/socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <system_error>

namespace orvel {

ListenOutcome tcp_listen_ipv4(const std::string& address, int port, int backlog, UniqueFd* listener,
                              int* bound_port, std::string* why) {
  // Maps an errno to an outcome. EADDRINUSE gives kPortBusy and leaves why untouched; any other
  // error fills why when it is given and gives kBindFailed.
  auto failed = [why](int error) {
    if (error == EADDRINUSE) return ListenOutcome::kPortBusy;
    if (why) *why = std::system_category().message(error);
    return ListenOutcome::kBindFailed;
  };
  // fd is a UniqueFd, so every early return below closes the socket.
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return ListenOutcome::kSocketFailed;
  int one = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  // inet_pton returns 1 only for valid dotted IPv4 text, so a host name or IPv6 text gives
  // kBadAddress.
  if (::inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) return ListenOutcome::kBadAddress;
  // Out of range would otherwise wrap through htons into some other port.
  if (port < 0 || port > 65535) return failed(EINVAL);
  sa.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return failed(errno);
  if (::listen(fd.get(), backlog) != 0) return failed(errno);
  sockaddr_in got{};
  socklen_t len = sizeof got;
  // With port 0 the kernel picks the port at bind, and only getsockname can report it. The two
  // outputs are written only after this succeeds; on any failure *listener and *bound_port keep
  // their old values.
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&got), &len) != 0) return failed(errno);
  *bound_port = ntohs(got.sin_port);
  *listener = std::move(fd);
  return ListenOutcome::kListening;
}

AcceptOutcome tcp_accept(int listener, UniqueFd* connection) {
  for (;;) {
    // No peer address is wanted. The new socket gets close-on-exec but not non-blocking.
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      connection->reset(fd);
      return AcceptOutcome::kAccepted;
    }
    switch (errno) {
      case EINTR:
        continue;
      case EAGAIN:
#if EWOULDBLOCK != EAGAIN
      case EWOULDBLOCK:
#endif
      // These errors mean the waiting connection went away before it was accepted, so they are
      // treated like an empty queue.
      case ECONNABORTED:
      case EPROTO:
        return AcceptOutcome::kNothing;
      case EMFILE:
      case ENFILE:
      case ENOBUFS:
      case ENOMEM:
        return AcceptOutcome::kOutOfDescriptors;
      default:
        return AcceptOutcome::kFailed;
    }
  }
}

RecvResult recv_some(int fd, char* buf, size_t size, int timeout_ms) {
  using Clock = std::chrono::steady_clock;
  // A negative time-out becomes 0, so poll then only checks for data that is already waiting.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  for (;;) {
    // The time left is recomputed on each pass, so an EINTR or a retry does not stretch the wait
    // past the deadline.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{fd, POLLIN, 0};
    int rc = ::poll(&p, 1, left < 0 ? 0 : static_cast<int>(left));
    if (rc < 0) {
      if (errno == EINTR) continue;
      return {RecvOutcome::kError, 0};
    }
    if (rc == 0) return {RecvOutcome::kTimeout, 0};
    // MSG_DONTWAIT stops recv from blocking even on a blocking socket. If the readiness poll
    // reported is gone by now, EAGAIN loops back to poll with the remaining time.
    ssize_t n = ::recv(fd, buf, size, MSG_DONTWAIT);
    if (n > 0) return {RecvOutcome::kData, static_cast<size_t>(n)};
    if (n == 0) return {RecvOutcome::kClosed, 0};
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    return {RecvOutcome::kError, 0};
  }
}

bool send_all(int fd, std::string_view data, size_t max_piece, int timeout_ms) {
  using Clock = std::chrono::steady_clock;
  // The deadline is used only when timeout_ms > 0. With 0 or less, each send blocks until the
  // kernel takes the piece.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!data.empty()) {
    if (timeout_ms > 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd p{fd, POLLOUT, 0};
      int rc = ::poll(&p, 1, static_cast<int>(left));
      if (rc < 0 && errno == EINTR) continue;
      if (rc < 0) return false;
      // The loop goes back to the top, where the deadline check returns false.
      if (rc == 0) continue;  // the clock decides
    }
    // Each send is capped at max_piece. For example, 100 000 bytes with max_piece 16384 take at
    // least seven sends.
    size_t piece = data.size() < max_piece ? data.size() : max_piece;
    ssize_t n = ::send(fd, data.data(), piece, MSG_NOSIGNAL | (timeout_ms > 0 ? MSG_DONTWAIT : 0));
    // EAGAIN is retried only in timed mode, where MSG_DONTWAIT can cause it. In blocking mode it
    // counts as a failure.
    if (n < 0 && (errno == EINTR || (timeout_ms > 0 && (errno == EAGAIN || errno == EWOULDBLOCK)))) continue;
    if (n < 1) return false;
    // A partial send advances the view, so only bytes the kernel has not yet taken are sent again.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void shutdown_write(int fd) { ::shutdown(fd, SHUT_WR); }

void shutdown_both(int fd) { ::shutdown(fd, SHUT_RDWR); }

}  // namespace orvel
