/*
 * Misbehaving clients on the loopback interface, for server tests. SlowHeadClients runs one thread
 * that keeps `count` non-blocking connections trickling a request head a byte at a time,
 * reconnecting whenever one closes or fails. NonReadingClients opens blocking connections with a
 * small receive buffer, sends a request once and holds them until destruction. fetch_whole does
 * one GET under a single deadline and checks the body length, and process_threads and
 * process_rss_kb read lines of /proc status.
 */
#include "tests/support/hostile_clients.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>

namespace {

using Clock = std::chrono::steady_clock;

sockaddr_in loopback(int port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return sa;
}

// A non-blocking socket with its connect under way (or done); -1 on failure.
int start_connect(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_in sa = loopback(port);
  // EINPROGRESS is the normal answer of a non-blocking connect, so the socket is kept; a send
  // before the connect completes fails with ENOTCONN or EAGAIN, which run treats as no progress.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 && errno != EINPROGRESS) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Returns the number after the first line that starts with `name`; "Threads:\t12" gives 12, since
// atol skips the leading whitespace. It returns -1 when the file can't be opened or has no such
// line.
long status_field(int pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(name, 0) == 0) return std::atol(line.c_str() + name.size());
  return -1;
}

}  // namespace

// The thread starts in the initializer list and run reads stop_ and drops_, so those members must
// stay declared before thread_ to be initialised first.
SlowHeadClients::SlowHeadClients(int port, int count, int interval_ms)
    : thread_([this, port, count, interval_ms] { run(port, count, interval_ms); }) {}

SlowHeadClients::~SlowHeadClients() {
  // run sees stop_ within one 20 ms poll, closes all its sockets and returns, which lets join
  // finish.
  stop_ = true;
  thread_.join();
}

void SlowHeadClients::run(int port, int count, int interval_ms) {
  // Long enough that no connection finishes its head while the attack runs.
  const std::string head = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: " + std::string(100000, 'p');
  struct Conn {
    int fd = -1;
    size_t sent = 0;
    Clock::time_point next_byte;
  };
  std::vector<Conn> conns(static_cast<size_t>(count));
  const auto interval = std::chrono::milliseconds(interval_ms);
  const auto t0 = Clock::now();
  for (size_t i = 0; i < conns.size(); ++i) {
    conns[i].fd = start_connect(port);
    // Staggered first bytes: with count 4 and interval 100 ms they are due at 0, 25, 50 and 75 ms.
    conns[i].next_byte = t0 + interval * static_cast<int>(i) / count;  // spread over one interval
  }
  std::vector<pollfd> fds(conns.size());
  while (!stop_) {
    // The poll set is rebuilt each round because reconnects change the descriptors; poll ignores
    // an entry whose fd is -1.
    for (size_t i = 0; i < conns.size(); ++i) fds[i] = {conns[i].fd, POLLIN | POLLRDHUP, 0};
    ::poll(fds.data(), fds.size(), 20);
    const auto now = Clock::now();
    for (size_t i = 0; i < conns.size(); ++i) {
      Conn& c = conns[i];
      // A server still waiting for the head has nothing to send, so readable data, hangup or error
      // all count as the server dropping the connection; a socket that failed to open also counts,
      // so it is retried.
      bool dropped = c.fd < 0 || (fds[i].revents & (POLLIN | POLLRDHUP | POLLHUP | POLLERR)) != 0;
      if (!dropped && now >= c.next_byte) {
        // Exactly one byte per due time; EAGAIN, EWOULDBLOCK and ENOTCONN only push it to the next
        // interval, other errors drop the connection.
        ssize_t n = ::send(c.fd, head.data() + c.sent, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n == 1) {
          // Wrapping round the head keeps the request from ever completing, however long the
          // attack runs.
          c.sent = (c.sent + 1) % head.size();
        } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOTCONN) {
          dropped = true;
        }
        c.next_byte = now + interval;
      }
      if (dropped) {
        if (c.fd >= 0) {
          ::close(c.fd);
          // Only connections that had a socket are counted, so repeated connect failures don't
          // raise drops().
          ++drops_;
        }
        c.fd = start_connect(port);
        c.sent = 0;
        // A fresh connection is due its first byte at once.
        c.next_byte = now;
      }
    }
  }
  for (Conn& c : conns)
    if (c.fd >= 0) ::close(c.fd);
}

// A connection that fails to connect or to send the whole request is closed and left out, so
// connected() may be less than count.
NonReadingClients::NonReadingClients(int port, int count, const std::string& request, int receive_buffer_bytes) {
  for (int i = 0; i < count; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) continue;
    // Before connect, so that the window offered to the server stays small.
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer_bytes, sizeof receive_buffer_bytes);
    sockaddr_in sa = loopback(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
      ::close(fd);
      continue;
    }
    fds_.push_back(fd);
  }
}

NonReadingClients::~NonReadingClients() {
  for (int fd : fds_) ::close(fd);
}

// The connect, the send and every read share one deadline; left_ms gives the time remaining, never
// below 0.
bool fetch_whole(int port, const std::string& target, const std::string& host, int timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  auto left_ms = [&] {
    return static_cast<int>(std::max<long long>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count()));
  };
  int fd = start_connect(port);
  if (fd < 0) return false;
  const std::string req = "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
  pollfd p{fd, POLLOUT, 0};
  // Waiting for POLLOUT covers the completion of the non-blocking connect before the request goes
  // out.
  bool ok = ::poll(&p, 1, left_ms()) == 1 && (p.revents & POLLOUT) &&
            ::send(fd, req.data(), req.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(req.size());
  std::string got;
  char buf[65536];
  while (ok) {
    p = {fd, POLLIN, 0};
    // Reads until the server closes, the deadline passes or an error; only the bytes gathered by
    // then are judged.
    if (::poll(&p, 1, left_ms()) != 1) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // EAGAIN after a ready poll or an interrupted recv only retries the loop.
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  const size_t head_end = got.find("\r\n\r\n");
  const size_t length_at = got.find("\r\nContent-Length: ");
  // Requires the 200 status line and a Content-Length header that lies inside the head.
  if (!ok || got.rfind("HTTP/1.1 200 ", 0) != 0 || head_end == std::string::npos || length_at > head_end) return false;
  // 18 is the length of "\r\nContent-Length: "; the body is what follows the blank line. A head
  // ending at offset 100 in 150 bytes leaves 46 body bytes, which must equal the header value
  // exactly.
  return got.size() - head_end - 4 == std::strtoull(got.c_str() + length_at + 18, nullptr, 10);
}

long process_threads(int pid) { return status_field(pid, "Threads:"); }
long process_rss_kb(int pid) { return status_field(pid, "VmRSS:"); }
