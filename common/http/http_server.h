// A small HTTP/1.1 server: one listening IPv4 socket, an accept loop on the
// calling thread and one detached thread per connection, each reading one
// request, calling the handler and writing one response before it closes
// ("Connection: close"; no keep-alive, no chunked bodies).
//
// Each HttpServer owns its listener, its connection counts and its limits, so
// several can run in one process. The state the connection threads share
// lives as long as the last of them, so destroying the server while a
// connection is still stuck in a read is safe; what the handler itself uses
// is the caller's to keep alive (see wait_handlers).
//
// Threads: listen() and serve() on one thread (the owner's); the counters and
// waits from any thread. The handler is called from many connection threads
// at once and must be safe for that; an exception out of it is answered 500
// rather than ending the process. A body source (HttpResp::body_source) is
// read on the connection thread while the answer is sent.
#pragma once

#include <functional>
#include <list>
#include <memory>
#include <string>

#include "common/http/http_message.h"
#include "common/http/request_head.h"
#include "platform/unique_fd.h"

namespace orvel {

using HttpHandler = std::function<HttpResp(const HttpReq&)>;

// Limits and times of one server. The defaults are the tester's limits; its
// deadlines and the agent's whole set are the programs' own
// (tester_server_options, agent_server_options).
struct HttpServerOptions {
  // Connections served at once; a new one beyond them is closed at once
  // without a reply (but see evict_slowest_request).
  int max_connections = 65;
  int listen_backlog = 32;
  // The stop predicate is checked at least this often.
  int accept_poll_ms = 200;
  // Bytes asked for by one read.
  size_t recv_chunk_bytes = 8192;
  HeadRules head;
  // The longest silence while a request is read; past it the connection
  // closes without a reply (while the head is read) or the handler gets the
  // body received so far.
  int recv_idle_ms = 10000;
  // The whole head must arrive within this, counted from the accept.
  int head_deadline_ms = 15000;
  // Head and body within this.
  int request_deadline_ms = 30000;
  // The request line (up to its CR LF) within this, counted from the
  // accept; 0 for no bound of its own. Browsers and the agent send it in
  // their first packet; a client that trickles it is cut early.
  int request_line_deadline_ms = 0;
  // When every slot is taken, a new connection takes the slot of the oldest
  // connection (in the order they were accepted) that has not sent its whole
  // request yet (closed without a reply) instead of being refused. Slow
  // senders then cannot lock out clients that send their request at once.
  // Only when no live connection is reading its request, and none is sending
  // an answer that may stall (see send_stall_ms), is the new one closed at
  // once.
  bool evict_slowest_request = false;
  // With eviction, a connection keeps its slot for this long after its
  // thread first waits for its request, so that a newcomer's request can
  // arrive before yet newer ones push it out. While the oldest connection
  // still reading is that young, new connections wait in the listen backlog
  // rather than being closed.
  int evict_grace_ms = 250;
  // With eviction and above 0: once no connection is reading its request, a
  // new connection takes the slot of the answer whose client has not taken
  // a whole piece (64 KiB) for longest, when that is at least this long (its answer ends
  // there). While answers are being sent that have not stalled that long,
  // new connections wait in the listen backlog.
  int send_stall_ms = 0;
  // The whole answer must be taken by the client within this; 0 for no
  // bound (a client that stops reading then holds its thread).
  int send_deadline_ms = 0;
  // After the answer, request bytes still unread (a body that was not read)
  // are read and dropped for up to this long, so that the close does not
  // reset the connection before the client has read the answer; 0 closes
  // at once.
  int linger_ms = 0;
  // After a stop, live connections are waited for this long.
  int drain_ms = 1000;
};

class HttpServer {
 public:
  explicit HttpServer(HttpServerOptions options = {});
  // Closes the listener. Connection threads still running keep the state
  // they share and end on their own.
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Opens the listening socket (closing one opened before). False with
  // "socket failed", "bad bind address " + address (dotted IPv4 only),
  // "port " + port + " is busy" (another socket holds it) or the system's
  // text for any other bind failure ("Cannot assign requested address" for
  // an address not on this machine). Port 0 binds a free port; port() then
  // tells which.
  bool listen(const std::string& bind_address, int port, std::string& error);

  // The port the listener is bound to (0 when none).
  int port() const;

  // Runs the accept loop until `stop` returns true (checked before every wait
  // for a connection), then closes the listener, waits up to drain_ms for
  // live connections and returns. From then on a connection still reading
  // its request closes without calling the handler.
  void serve(const HttpHandler& handler, const std::function<bool()>& stop);

  // Answers one request on `socket` on the calling thread, counted among the
  // live connections while it runs (for tests over a socket pair).
  void serve_connection(UniqueFd socket, const HttpHandler& handler);

  // Connection threads started and not yet finished.
  int active_connections() const;

  // Waits up to timeout_ms for every connection to finish; true when none
  // is left.
  bool wait_connections(int timeout_ms) const;

  // Waits up to timeout_ms until no connection is inside the handler; true
  // when none is. Once serve() has returned no new handler call starts, so
  // after `true` whatever the handler uses may be destroyed. After `false`
  // it must be left alone (end the process without destroying it).
  bool wait_handlers(int timeout_ms) const;

  const HttpServerOptions& options() const;

 private:
  struct Shared;
  struct Slot;
  // One connection from accept to close; the caller has counted it as
  // live and given it `slot`, this takes both off on every path.
  static void handle_connection(Shared& shared, std::list<Slot>::iterator slot, UniqueFd socket,
                                const HttpHandler& handler);

  std::shared_ptr<Shared> shared_;
  UniqueFd listener_;
};

}  // namespace orvel
