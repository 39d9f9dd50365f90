// TCP over IPv4 for the servers: a listening socket, accepting, receiving
// with a time-out and sending without SIGPIPE. Every socket is created
// close-on-exec, so a child process never inherits one. EINTR is retried.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace orvel {

enum class ListenOutcome { kListening, kSocketFailed, kBadAddress, kPortBusy, kBindFailed };

// Creates a non-blocking listening socket with SO_REUSEADDR (a restart must
// not fail while old connections sit in TIME_WAIT) on `address` (dotted IPv4
// text only) and `port` (0 picks a free one). On success `bound_port` holds
// the real port. On failure nothing stays open; kPortBusy when another socket
// holds the port, kBindFailed for any other bind or listen failure (an
// address not on this machine, a port out of range or not allowed), with the
// system's text for it in `why` when given.
ListenOutcome tcp_listen_ipv4(const std::string& address, int port, int backlog, UniqueFd* listener,
                              int* bound_port, std::string* why = nullptr);

enum class AcceptOutcome {
  kAccepted,
  kNothing,           // no connection waiting, or it vanished before accept
  kOutOfDescriptors,  // the process or system table is full: back off
  kFailed,
};

// Accepts one connection as a blocking, close-on-exec socket.
AcceptOutcome tcp_accept(int listener, UniqueFd* connection);

enum class RecvOutcome { kData, kClosed, kTimeout, kError };

struct RecvResult {
  RecvOutcome outcome = RecvOutcome::kError;
  size_t bytes = 0;
};

// Receives up to `size` bytes, waiting at most timeout_ms for the first.
RecvResult recv_some(int fd, char* buf, size_t size, int timeout_ms);

// Sends all of `data` in pieces of at most max_piece bytes, with MSG_NOSIGNAL
// (a peer that went away must not kill the process). With timeout_ms > 0 the
// whole of it must be taken within that time. False when a send failed or
// the time ran out; the rest is then dropped.
bool send_all(int fd, std::string_view data, size_t max_piece, int timeout_ms = 0);

// Ends our sending side (the peer reads end of stream); errors are ignored.
void shutdown_write(int fd);

// Ends both sides: a thread waiting to receive on `fd` wakes up and reads
// end of stream, while the descriptor stays open for its owner to close.
void shutdown_both(int fd);

}  // namespace orvel
