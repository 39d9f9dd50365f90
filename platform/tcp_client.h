// Outgoing TCP over IPv4 for the agent's HTTP client: name resolution with a
// bound, connect with a time-out, and sending with a time-out. Sockets are
// close-on-exec and non-blocking; receiving uses recv_some (socket.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace orvel {

struct Ipv4Endpoint {
  uint32_t address_be = 0;  // network byte order
  uint16_t port = 0;
};

// Resolves `host` (a dotted address without a look-up, else a name through
// the system resolver, first IPv4 address only) waiting at most timeout_ms.
// The resolver has no time-out of its own, so a name look-up runs on a helper
// thread that is left to finish by itself when the wait gives up.
bool resolve_ipv4(const std::string& host, uint16_t port, int timeout_ms, Ipv4Endpoint* out);

// Connects within timeout_ms. False (nothing left open) when the connection
// is refused, fails or does not complete in time.
bool tcp_connect_ipv4(const Ipv4Endpoint& endpoint, int timeout_ms, UniqueFd* connection);

// Sends `data` until all of it is out, a send fails, or timeout_ms passes.
// Returns the number of bytes sent. Never raises SIGPIPE.
size_t send_with_timeout(int fd, std::string_view data, int timeout_ms);

}  // namespace orvel
