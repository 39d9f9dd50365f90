#include "common/http/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/eventually.h"
#include "tests/support/hostile_clients.h"
#include "tests/support/test_support.h"

namespace orvel {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

int open_fd_count() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

long thread_count() { return process_threads(static_cast<int>(::getpid())); }

// A plain blocking client socket to the server on loopback.
class Client {
 public:
  // With receive_buffer > 0 the socket's receive buffer is that small.
  explicit Client(int port, int receive_buffer = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receive_buffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    timeval tv{20, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~Client() {
    if (fd_ >= 0) ::close(fd_);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return connected_; }
  bool send(const std::string& s) { return ::send(fd_, s.data(), s.size(), MSG_NOSIGNAL) == ssize_t(s.size()); }
  void half_close() { ::shutdown(fd_, SHUT_WR); }
  // Closes with a reset instead of an orderly end.
  void abort() {
    linger l{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(fd_);
    fd_ = -1;
  }
  // Up to `n` bytes of what arrives first.
  std::string read_some(size_t n) {
    std::string out(n, '\0');
    ssize_t got = ::recv(fd_, out.data(), n, 0);
    out.resize(got > 0 ? size_t(got) : 0);
    return out;
  }
  // Everything until the end of stream; `reset` when it ended in an error.
  std::string read_all(bool* reset = nullptr) {
    std::string out;
    char buf[65536];
    for (;;) {
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n > 0) {
        out.append(buf, size_t(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (reset) *reset = n < 0;
      return out;
    }
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

std::string body_of(const std::string& response) {
  size_t at = response.find("\r\n\r\n");
  return at == std::string::npos ? "" : response.substr(at + 4);
}

// Echoes what it was given; an empty method gets 405 as the real API does.
HttpResp echo_handler(const HttpReq& req) {
  HttpResp resp;
  if (req.method.empty()) {
    resp.status = 405;
    return resp;
  }
  resp.content_type = "text/plain";
  auto host = req.headers.find("host");
  resp.body = req.method + "|" + req.path + "|" + req.query + "|" + (host == req.headers.end() ? "-" : host->second) +
              "|" + req.body;
  return resp;
}

HttpServerOptions quick_options() {
  HttpServerOptions o;
  o.recv_idle_ms = 1500;
  o.head_deadline_ms = 2500;
  o.request_deadline_ms = 4000;
  o.accept_poll_ms = 50;
  return o;
}

// Read limits far beyond any test's length: idle connections stay until the
// test ends them.
HttpServerOptions patient_options() {
  HttpServerOptions o = quick_options();
  o.recv_idle_ms = 20000;
  o.head_deadline_ms = 30000;
  o.request_deadline_ms = 30000;
  return o;
}

class HttpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settle_thread_count();
    baseline_fds_ = open_fd_count();
    baseline_threads_ = thread_count();
  }

  // A server with slot eviction whose requests to /hold wait in the handler
  // (counted in holding_) until the flag returned is set; /big answers 32 MiB.
  std::shared_ptr<std::atomic<bool>> start_evicting(int max_connections, int grace_ms, int send_stall_ms = 0) {
    HttpServerOptions o = patient_options();
    o.max_connections = max_connections;
    o.evict_slowest_request = true;
    o.evict_grace_ms = grace_ms;
    o.send_stall_ms = send_stall_ms;
    auto release = std::make_shared<std::atomic<bool>>(false);
    start([this, release](const HttpReq& r) {
      if (r.path == "/hold") ++holding_;
      while (r.path == "/hold" && !release->load()) std::this_thread::sleep_for(5ms);
      HttpResp resp = echo_handler(r);
      if (r.path == "/big") resp.body.resize(32 << 20, 'x');
      return resp;
    }, o);
    return release;
  }

  // Waits until `n` connections are live (a real hang ends it).
  int wait_active(int n) {
    eventually([&] { return server_->active_connections() == n; });
    return server_->active_connections();
  }

  // Waits until `n` requests to /hold are in the handler.
  int wait_holding(int n) {
    eventually([&] { return holding_.load() == n; });
    return holding_.load();
  }

  void start(HttpHandler handler = echo_handler, HttpServerOptions options = quick_options()) {
    server_ = std::make_unique<HttpServer>(options);
    std::string err;
    ASSERT_TRUE(server_->listen("127.0.0.1", 0, err)) << err;
    port_ = server_->port();
    ASSERT_GT(port_, 0);
    stop_ = false;
    serve_thread_ = std::thread([this, handler] { server_->serve(handler, [this] { return stop_.load(); }); });
  }

  void stop() {
    if (!serve_thread_.joinable()) return;
    stop_ = true;
    serve_thread_.join();
  }

  void TearDown() override {
    stop();
    if (server_) {
      EXPECT_TRUE(server_->wait_connections(20000));
      EXPECT_EQ(server_->active_connections(), 0);
      server_.reset();
    }
    // A finished connection thread may take a moment to leave the table.
    eventually([&] { return open_fd_count() == baseline_fds_ && thread_count() == baseline_threads_; });
    EXPECT_EQ(open_fd_count(), baseline_fds_) << "descriptor leak";
    EXPECT_EQ(thread_count(), baseline_threads_) << "thread leak";
  }

  std::string exchange(const std::string& request) {
    Client c(port_);
    EXPECT_TRUE(c.connected());
    c.send(request);
    return c.read_all();
  }

  // Counts its calls in the fixture, which outlives every connection thread.
  HttpHandler counting_handler() {
    return [this](const HttpReq& r) {
      ++calls_;
      return echo_handler(r);
    };
  }

  int port_ = 0;
  std::atomic<int> calls_{0};
  std::atomic<int> holding_{0};
  std::atomic<bool> stop_{false};
  std::unique_ptr<HttpServer> server_;
  std::thread serve_thread_;
  int baseline_fds_ = 0;
  long baseline_threads_ = 0;
};

TEST_F(HttpServerTest, AnswersRequestsSplitAcrossSendsAndHead) {
  start();
  {
    Client c(port_);
    ASSERT_TRUE(c.connected());
    // The blank line itself is split between two receives.
    for (const char* piece : {"GET /api/st", "ate?since=5 HTTP/1.1\r\nHost: h\r\n\r", "\n"}) {
      c.send(piece);
      std::this_thread::sleep_for(30ms);
    }
    std::string r = c.read_all();
    EXPECT_EQ(r.rfind("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 25\r\nConnection: close\r\n", 0),
              0u)
        << r;
    EXPECT_EQ(body_of(r), "GET|/api/state|since=5|h|");
  }
  {
    Client c(port_);
    c.send("POST /x HTTP/1.1\r\nContent-Length: 11\r\n\r\nhello");
    std::this_thread::sleep_for(30ms);
    c.send(" world");
    EXPECT_EQ(body_of(c.read_all()), "POST|/x||-|hello world");
  }
  std::string head = exchange("HEAD /p HTTP/1.1\r\n\r\n");
  EXPECT_NE(head.find("Content-Length: 11\r\n"), std::string::npos) << head;
  EXPECT_EQ(body_of(head), "");
}

TEST_F(HttpServerTest, MalformedAndOversizedRequests) {
  start(counting_handler());
  // Request lines the handler still sees (with an empty method).
  for (const char* req : {"GARBAGE\r\n\r\n", "GET /one-space\r\n\r\n", "\r\n\r\n", "\x01\x02\xff\r\n\r\n"}) {
    std::string r = exchange(req);
    EXPECT_EQ(r.rfind("HTTP/1.1 405 Method Not Allowed\r\n", 0), 0u) << req;
  }
  EXPECT_EQ(calls_.load(), 4);

  // Refused before the handler: 400 with an empty body, or a reset when the
  // server closed with our unread bytes in its queue.
  struct {
    const char* what;
    std::string request;
  } refused[] = {
      {"head without end", "GET / HTTP/1.1\r\nX: " + std::string(100 * 1024, 'a')},
      {"body too large", "POST / HTTP/1.1\r\nContent-Length: 1048577\r\n\r\n"},
      {"negative length", "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\nabc"},
  };
  for (const auto& c : refused) {
    Client cl(port_);
    cl.send(c.request);
    bool reset = false;
    std::string r = cl.read_all(&reset);
    if (!reset || !r.empty()) {
      EXPECT_EQ(r.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << c.what;
      EXPECT_NE(r.find("Content-Length: 0\r\n"), std::string::npos) << c.what;
    }
  }
  EXPECT_EQ(calls_.load(), 4);
  EXPECT_EQ(body_of(exchange("GET /still-fine HTTP/1.1\r\n\r\n")), "GET|/still-fine||-|");
}

TEST_F(HttpServerTest, ShortBodyIsHandedOnWhenTheClientStopsSending) {
  start();
  Client c(port_);
  c.send("POST /b HTTP/1.1\r\nContent-Length: 100\r\n\r\n0123456789");
  c.half_close();
  std::string r = c.read_all();
  EXPECT_EQ(body_of(r), "POST|/b||-|0123456789");
}

TEST_F(HttpServerTest, SilentAndTricklingClientsAreCutWithoutReply) {
  start(counting_handler());
  Client silent(port_);
  Client trickler(port_);
  auto t0 = Clock::now();
  std::atomic<bool> done{false};
  // One byte every 200 ms never trips the idle limit, only the head deadline.
  std::thread feeder([&] {
    std::string req = "GET /slow HTTP/1.1\r\nX-Pad: " + std::string(200, 'p');
    for (char ch : req) {
      if (done || !trickler.send(std::string(1, ch))) break;
      std::this_thread::sleep_for(200ms);
    }
  });
  EXPECT_EQ(silent.read_all(), "");
  double silent_s = seconds_since(t0);
  EXPECT_EQ(trickler.read_all(), "");
  double trickle_s = seconds_since(t0);
  done = true;
  feeder.join();
  // Idle limit 1.5 s, head deadline 2.5 s: far below the 40 s of trickling
  // and the client's own 20 s receive limit, whatever the load.
  EXPECT_GE(silent_s, 1.0);
  EXPECT_LT(silent_s, 15.0);
  EXPECT_GE(trickle_s, 2.0);
  EXPECT_LT(trickle_s, 15.0);
  EXPECT_EQ(calls_.load(), 0);
}

TEST_F(HttpServerTest, ConnectionLimitClosesTheExtraOneAtOnce) {
  HttpServerOptions t = patient_options();
  start(echo_handler, t);
  const int limit = t.max_connections;
  ASSERT_EQ(limit, 65);  // the tester's
  std::vector<std::unique_ptr<Client>> idle;
  for (int i = 0; i < limit; ++i) {
    idle.push_back(std::make_unique<Client>(port_));
    ASSERT_TRUE(idle.back()->connected());
  }
  eventually([&] { return server_->active_connections() >= limit; });
  ASSERT_EQ(server_->active_connections(), limit);

  {
    Client extra(port_);
    extra.send("GET / HTTP/1.1\r\n\r\n");
    auto t1 = Clock::now();
    EXPECT_EQ(extra.read_all(), "");
    EXPECT_LT(seconds_since(t1), 15.0);  // not held until the 20 s idle limit
  }
  // One of the idle ones finishes its request: service is back.
  idle.front()->send("GET /first HTTP/1.1\r\n\r\n");
  EXPECT_EQ(body_of(idle.front()->read_all()), "GET|/first||-|");
  idle.erase(idle.begin());
  eventually([&] { return server_->active_connections() < limit; });
  EXPECT_EQ(body_of(exchange("GET /again HTTP/1.1\r\n\r\n")), "GET|/again||-|");
  idle.clear();  // they read end of stream and their threads end
}

TEST_F(HttpServerTest, ClientThatLeavesBeforeItsAnswerDoesNotHurtTheServer) {
  // Shared with the handler: a thread of an abandoned connection may still
  // run it when this function returns.
  auto big = std::make_shared<const std::string>(4 << 20, 'x');
  start([big](const HttpReq& r) {
    std::this_thread::sleep_for(50ms);
    HttpResp resp = echo_handler(r);
    resp.body += *big;
    return resp;
  });
  for (int i = 0; i < 4; ++i) {
    Client c(port_);
    c.send("GET /api/report HTTP/1.1\r\n\r\n");
    if (i % 2) {
      c.abort();
    }
    // else: closed orderly by the destructor without reading
  }
  // A half-read answer, then gone.
  {
    Client c(port_);
    c.send("GET /api/report HTTP/1.1\r\n\r\n");
    EXPECT_EQ(c.read_some(1000).rfind("HTTP/1.1 200 OK", 0), 0u);
  }
  std::string r = exchange("GET /after HTTP/1.1\r\n\r\n");
  EXPECT_EQ(body_of(r).size(), std::string("GET|/after||-|").size() + big->size());
}

TEST_F(HttpServerTest, ConcurrentClientsAllGetWholeAnswers) {
  start();
  constexpr int kClients = 32;
  constexpr int kEach = 63;
  std::atomic<int> good{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      for (int i = 0; i < kEach; ++i) {
        std::string q = "c=" + std::to_string(c) + "&i=" + std::to_string(i);
        std::string r;
        for (int attempt = 0; attempt < 3 && r.empty(); ++attempt) {
          Client cl(port_);
          if (!cl.connected()) continue;
          cl.send("GET /soak?" + q + " HTTP/1.1\r\nHost: s\r\n\r\n");
          r = cl.read_all();
        }
        if (body_of(r) == "GET|/soak|" + q + "|s|") ++good;
      }
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(good.load(), kClients * kEach);
}

TEST_F(HttpServerTest, StopReturnsAboutASecondLaterAndLateRequestsGetNoHandler) {
  HttpServerOptions t = quick_options();
  t.recv_idle_ms = 10000;
  t.head_deadline_ms = 10000;
  start(counting_handler(), t);
  Client stuck(port_);
  stuck.send("GET /late HTTP/1.1\r\n");
  eventually([&] { return server_->active_connections() >= 1; });
  auto t1 = Clock::now();
  stop();
  double took = seconds_since(t1);
  EXPECT_GE(took, 0.9);
  EXPECT_LT(took, 8.0);  // the drain's 1 s, not the stuck request's 10 s
  EXPECT_EQ(server_->active_connections(), 1);
  EXPECT_TRUE(server_->wait_handlers(0));
  // The rest of the request arrives after the server stopped.
  stuck.send("\r\n");
  EXPECT_EQ(stuck.read_all(), "");
  EXPECT_EQ(calls_.load(), 0);
  EXPECT_FALSE(Client(port_).connected()) << "the listener is closed";
}

TEST_F(HttpServerTest, TwoServersSideBySideKeepTheirOwnLimitsAndRules) {
  start();  // the tester's rules and limits
  HttpServerOptions o = quick_options();
  o.max_connections = 2;
  o.recv_chunk_bytes = 4096;
  o.head.max_head_bytes = 16383;
  o.head.oversized_head_is_bad = false;
  o.head.read_body = false;
  o.head.request_line = RequestLineRule::kFirstAndSecondSpace;
  o.head.repeated_header = RepeatedHeader::kFirstWins;
  o.head.value_trim = HeaderValueTrim::kWhiteBothEnds;
  o.linger_ms = 300;
  HttpServer other(o);
  std::string err;
  ASSERT_TRUE(other.listen("127.0.0.1", 0, err)) << err;
  ASSERT_NE(other.port(), port_);
  std::atomic<bool> other_stop{false};
  std::thread other_thread([&] { other.serve(echo_handler, [&] { return other_stop.load(); }); });

  {
    Client a(other.port()), b(other.port());
    eventually([&] { return other.active_connections() >= 2; });
    ASSERT_EQ(other.active_connections(), 2);
    {
      Client extra(other.port());
      extra.send("GET / HTTP/1.1\r\n\r\n");
      EXPECT_EQ(extra.read_all(), "") << "the second server is full";
    }
    const std::string twice = "GET /r?q HTTP/1.1\r\nHost: one \r\nHost: two\r\n\r\n";
    EXPECT_EQ(body_of(exchange(twice)), "GET|/r|q|two|") << "the first server is not";
    a.send(twice);
    EXPECT_EQ(body_of(a.read_all()), "GET|/r|q|one|");
    // The body is never read, and the unread bytes do not reset the answer.
    b.send("POST /p HTTP/1.1\r\nContent-Length: 20000\r\n\r\n" + std::string(20000, 'b'));
    bool reset = true;
    EXPECT_EQ(body_of(b.read_all(&reset)), "POST|/p||-|");
    EXPECT_FALSE(reset);
  }
  other_stop = true;
  other_thread.join();
  EXPECT_TRUE(other.wait_connections(10000));
  EXPECT_EQ(server_->active_connections(), 0);
}

TEST_F(HttpServerTest, ClientThatStopsReadingIsCutAtTheSendDeadline) {
  auto big = std::make_shared<const std::string>(32 << 20, 'x');
  HttpServerOptions o = quick_options();
  o.send_deadline_ms = 500;
  start([big](const HttpReq&) {
    HttpResp resp;
    resp.body = *big;
    return resp;
  }, o);
  Client c(port_);
  c.send("GET / HTTP/1.1\r\n\r\n");
  eventually([&] { return server_->active_connections() >= 1; });
  // The client is still there and reads nothing: the thread gives up anyway.
  EXPECT_TRUE(server_->wait_connections(10000));
  EXPECT_LT(c.read_all().size(), big->size());
}

// A streamed body goes out piece by piece under the same deadline; a body
// that fails mid-way ends the answer short of its length; a handler that
// throws gets a 500 and the server goes on.
TEST_F(HttpServerTest, StreamedBodiesAndFailingHandlers) {
  struct Counting : HttpBodySource {
    explicit Counting(uint64_t n, uint64_t fail_at) : n(n), fail_at(fail_at) {}
    uint64_t n, fail_at;
    uint64_t size() const override { return n; }
    long long read(uint64_t offset, char* buf, size_t want) override {
      if (offset >= fail_at) return -1;
      size_t k = static_cast<size_t>(std::min<uint64_t>(want, std::min(n, fail_at) - offset));
      for (size_t i = 0; i < k; ++i) buf[i] = static_cast<char>('a' + (offset + i) % 26);
      return static_cast<long long>(k);
    }
  };
  HttpServerOptions o = quick_options();
  o.send_deadline_ms = 500;
  start([](const HttpReq& r) {
    HttpResp resp;
    if (r.path == "/throw") throw std::runtime_error("boom");
    const uint64_t size = r.path == "/big" ? (64u << 20) : 200000;
    resp.body_source = std::make_shared<Counting>(size, r.path == "/broken" ? 100000 : size);
    return resp;
  }, o);
  std::string whole = body_of(exchange("GET /file HTTP/1.1\r\n\r\n"));
  ASSERT_EQ(whole.size(), 200000u);
  for (size_t i = 0; i < whole.size(); i += 9973) EXPECT_EQ(whole[i], static_cast<char>('a' + i % 26));
  std::string head = exchange("HEAD /file HTTP/1.1\r\n\r\n");
  EXPECT_NE(head.find("Content-Length: 200000\r\n"), std::string::npos);
  EXPECT_EQ(body_of(head), "");
  std::string broken = exchange("GET /broken HTTP/1.1\r\n\r\n");
  EXPECT_NE(broken.find("Content-Length: 200000\r\n"), std::string::npos);
  EXPECT_EQ(body_of(broken).size(), 100000u);
  EXPECT_EQ(exchange("GET /throw HTTP/1.1\r\n\r\n").rfind("HTTP/1.1 500 Error\r\n", 0), 0u);
  // A client that stops reading a large streamed body is cut at the deadline.
  Client c(port_);
  c.send("GET /big HTTP/1.1\r\n\r\n");
  eventually([&] { return server_->active_connections() >= 1; });
  EXPECT_TRUE(server_->wait_connections(10000));
  EXPECT_LT(c.read_all().size(), size_t{64} << 20);
}

// A request line that trickles in is cut at its own deadline, long before
// the head's.
TEST_F(HttpServerTest, RequestLineHasItsOwnDeadline) {
  HttpServerOptions o = quick_options();
  o.recv_idle_ms = 5000;
  o.head_deadline_ms = 10000;
  o.request_line_deadline_ms = 600;
  start(counting_handler(), o);
  Client prompt(port_), trickler(port_);
  prompt.send("GET /prompt HTTP/1.1\r\n");  // the line at once, the rest slowly
  std::atomic<bool> done{false};
  std::thread feeder([&] {
    for (char ch : std::string("GET /slow HTTP/1.1\r\n\r\n")) {
      if (done || !trickler.send(std::string(1, ch))) break;
      std::this_thread::sleep_for(100ms);
    }
  });
  auto t0 = Clock::now();
  EXPECT_EQ(trickler.read_all(), "");
  EXPECT_LT(seconds_since(t0), 8.0);  // not the head's 10 s
  done = true;
  feeder.join();
  std::this_thread::sleep_for(500ms);
  prompt.send("Host: h\r\n\r\n");
  EXPECT_EQ(body_of(prompt.read_all()), "GET|/prompt||h|");
  EXPECT_EQ(calls_.load(), 1);
}

// With every slot taken, a new connection takes the slot of the oldest one
// still waiting for its request, once that one has had its grace; which one
// goes is decided by the order of accepting alone. Connections that have
// their request are never taken from, and when all have it the newcomer is
// refused.
TEST_F(HttpServerTest, FullServerFreesTheSlotOfTheSlowestRequest) {
  auto release = start_evicting(4, 400);
  Client held(port_);
  held.send("GET /hold HTTP/1.1\r\n\r\n");
  ASSERT_EQ(wait_holding(1), 1);
  std::vector<std::unique_ptr<Client>> slow;
  const auto slow_start = Clock::now();
  for (int i = 0; i < 3; ++i) {
    slow.push_back(std::make_unique<Client>(port_));
    slow.back()->send("GET /slow" + std::to_string(i));
    ASSERT_EQ(wait_active(i + 2), i + 2);  // accepted in this order
  }
  // The oldest slow one goes once its grace is over; the newcomer waits for
  // that rather than being refused, and is answered.
  EXPECT_EQ(body_of(exchange("GET /new HTTP/1.1\r\n\r\n")), "GET|/new||-|");
  EXPECT_GE(seconds_since(slow_start), 0.4);
  EXPECT_EQ(slow[0]->read_all(), "");
  slow[2]->send(" HTTP/1.1\r\n\r\n");
  EXPECT_EQ(body_of(slow[2]->read_all()), "GET|/slow2||-|");
  ASSERT_EQ(wait_active(2), 2);  // held and slow[1]
  // Fill the server with requests in the handler: the third takes the slot
  // of slow[1], and then a newcomer is refused.
  std::vector<std::unique_ptr<Client>> busy;
  for (int i = 0; i < 3; ++i) {
    busy.push_back(std::make_unique<Client>(port_));
    busy.back()->send("GET /hold HTTP/1.1\r\n\r\n");
  }
  EXPECT_EQ(slow[1]->read_all(), "");
  ASSERT_EQ(wait_holding(4), 4);
  EXPECT_EQ(exchange("GET /refused HTTP/1.1\r\n\r\n"), "");
  *release = true;
  EXPECT_EQ(body_of(held.read_all()), "GET|/hold||-|");
  for (auto& b : busy) EXPECT_EQ(body_of(b->read_all()), "GET|/hold||-|");
}

// A connection whose request is on its way keeps its slot against newer
// ones for its grace: the newer one waits its turn instead of taking it or
// being refused.
TEST_F(HttpServerTest, ANewcomerDoesNotPushOutOneWithinItsGrace) {
  auto release = start_evicting(2, 60000);
  Client held(port_);
  held.send("GET /hold HTTP/1.1\r\n\r\n");
  ASSERT_EQ(wait_holding(1), 1);
  Client first(port_);
  first.send("GET /first");
  ASSERT_EQ(wait_active(2), 2);
  Client second(port_);  // full, and `first` is within its grace
  second.send("GET /second HTTP/1.1\r\n\r\n");
  // The slot `held` frees goes to the waiting newcomer.
  *release = true;
  EXPECT_EQ(body_of(held.read_all()), "GET|/hold||-|");
  EXPECT_EQ(body_of(second.read_all()), "GET|/second||-|");
  first.send(" HTTP/1.1\r\n\r\n");
  EXPECT_EQ(body_of(first.read_all()), "GET|/first||-|");
}

// An answer the client has stopped taking gives up its slot to a newcomer
// once it has stalled long enough; one in the handler does not.
TEST_F(HttpServerTest, StalledAnswerGivesUpItsSlot) {
  auto release = start_evicting(2, 60000, 300);
  Client held(port_);
  held.send("GET /hold HTTP/1.1\r\n\r\n");
  ASSERT_EQ(wait_holding(1), 1);
  Client stalled(port_, 4096);
  stalled.send("GET /big HTTP/1.1\r\n\r\n");
  ASSERT_FALSE(stalled.read_some(16).empty()) << "its answer is on its way";
  // Nothing more is read: the newcomer takes that slot rather than being
  // refused.
  EXPECT_EQ(body_of(exchange("GET /new HTTP/1.1\r\n\r\n")), "GET|/new||-|");
  EXPECT_LT(stalled.read_all().size(), size_t{32} << 20);
  *release = true;
  EXPECT_EQ(body_of(held.read_all()), "GET|/hold||-|");
}

TEST(HttpServerListen, ErrorTexts) {
  HttpServer server;
  std::string err;
  EXPECT_FALSE(server.listen("localhost", 0, err));
  EXPECT_EQ(err, "bad bind address localhost");
  EXPECT_FALSE(server.listen("127.1", 0, err));
  EXPECT_EQ(err, "bad bind address 127.1");

  // A port some other socket listens on.
  int other = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  ASSERT_EQ(::listen(other, 1), 0);
  socklen_t len = sizeof sa;
  ::getsockname(other, reinterpret_cast<sockaddr*>(&sa), &len);
  const int busy = ntohs(sa.sin_port);
  // Only a port held by another socket is "busy"; any other failure says
  // what the system said. 192.0.2.1 is a documentation address no machine
  // has (it is only bound, never sent to).
  struct {
    const char* address;
    int port;
    std::string error;
  } failures[] = {
      {"127.0.0.1", busy, "port " + std::to_string(busy) + " is busy"},
      {"192.0.2.1", 0, "Cannot assign requested address"},
      {"127.0.0.1", 70000, "Invalid argument"},
      {"127.0.0.1", -1, "Invalid argument"},
  };
  for (const auto& f : failures) {
    ASSERT_TRUE(server.listen("127.0.0.1", 0, err)) << err;
    EXPECT_FALSE(server.listen(f.address, f.port, err)) << f.address << " " << f.port;
    EXPECT_EQ(err, f.error);
    EXPECT_EQ(server.port(), 0) << "the previous listener is closed";
  }
  ::close(other);

  // Listening again on the port just given up works at once.
  ASSERT_TRUE(server.listen("127.0.0.1", busy, err)) << err;
  EXPECT_EQ(server.port(), busy);
  ASSERT_TRUE(server.listen("127.0.0.1", 0, err)) << err;  // closes the previous one
  // A second server cannot take the port the first one holds.
  HttpServer second;
  EXPECT_FALSE(second.listen("127.0.0.1", server.port(), err));
  EXPECT_EQ(err, "port " + std::to_string(server.port()) + " is busy");
}

}  // namespace
}  // namespace orvel
