// The tester's HTTP server: one listening IPv4 socket, an accept loop on the
// calling thread and one detached thread per connection, each reading one
// request, calling the handler and writing one response before closing.
//
// The listener and the connection count are process-wide: one server per
// process. The handler is called from many connection threads at once and
// must be safe for that.
#pragma once

#include <functional>
#include <string>

#include "platform/unique_fd.h"
#include "tester/http_message.h"

using HttpHandler = std::function<HttpResp(const HttpReq&)>;

// Connections served at once; one more is closed at once without a reply.
inline constexpr int kMaxLiveConnections = 65;
inline constexpr int kListenBacklog = 32;

// Times of the server; tests shorten them.
struct HttpTimings {
  int recv_idle_ms = 10000;      // longest silence while a request is read
  int head_deadline_ms = 15000;  // the whole head must arrive within this
  int request_deadline_ms = 30000;  // head and body within this
  int accept_poll_ms = 200;      // the stop predicate is checked this often
  int drain_step_ms = 20;        // after a stop, live connections are waited
  int drain_steps = 50;          // for this many steps
};

// Opens the listening socket. False with "socket failed", "bad bind address "
// + address (dotted IPv4 only) or "port " + port + " is busy". Port 0 binds
// a free port; http_listen_port() then tells which.
bool http_listen(const std::string& bind_address, int port, std::string& error);

// The port the listening socket is bound to (0 when none).
int http_listen_port();

// Runs the accept loop until `stop` returns true (checked before every wait
// for a connection), then closes the listener, waits about a second for live
// connections and returns. From then on a connection still reading its
// request closes without calling the handler.
void http_serve(const HttpHandler& handler, const std::function<bool()>& stop,
                const HttpTimings& timings = HttpTimings{});

// Body of each connection thread: answers one request on `socket` and closes
// it. The accept loop counts the connection in http_active_connections()
// before the thread starts; this function takes it off when done.
void http_handle_connection(UniqueFd socket, const HttpHandler& handler, const HttpTimings& timings);

// Connection threads started and not yet finished.
int http_active_connections();

// Waits up to timeout_ms for every connection thread to finish; true when
// none is left.
bool http_wait_connections(int timeout_ms);

// Waits up to timeout_ms until no connection is inside the handler; true
// when none is. Once http_serve has returned no new handler call starts, so
// after `true` whatever the handler uses may be destroyed. After `false` it
// must be left alone (end the process without destroying it).
bool http_wait_handlers(int timeout_ms);
