/*
 * Checks the agent's request handling through ServiceRig, which points a ServiceContext at a
 * config, state, alert store, event log, guard pointer and stepping clock, all owned by the test.
 * Most tests call handle_agent_request directly with a built HttpReq and no socket. They cover the
 * host allow rules, the order of refusals, each route's status, type and body, the page and its
 * assets, metrics and history queries, and peers. The last tests put a real HttpServer in front:
 * one over a socket pair for head parsing, and one on loopback showing that stalled large answers
 * give up their slots.
 */
#include "agent/service/http_service.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "agent/service/dashboard_assets.h"
#include "agent/tester_bridge.h"
#include "common/json/json_check.h"
#include "common/page_policy.h"
#include "tests/agent/loopback_server.h"
#include "tests/support/eventually.h"
#include "tests/support/hostile_clients.h"
#include "tests/support/stepping_clock.h"
#include "tests/support/test_support.h"

namespace orvel::agent {
namespace {

// dir is declared first because events and alerts build their file paths from it.
struct ServiceRig {
  TempDir dir;
  Config config;
  PublishedState state;
  AlertStore alerts;
  EventLog events{dir.file("events.jsonl")};
  // The routes read the guard through this atomic pointer, and setting it to null makes the routes
  // act as if no guard is running.
  std::atomic<Guard*> guard{nullptr};
  ServiceContext ctx;
  SteppingClock clock;
  ServiceRig() {
    alerts.load(dir.file("alerts.jsonl"), 4);
    ctx.config = &config;
    ctx.state = &state;
    ctx.alerts = &alerts;
    ctx.events = &events;
    ctx.guard = &guard;
    ctx.computer_names = computer_names_for("Office-PC.example.org");
    // Starting at 500 s keeps the marked time apart from 0, the value before any full request.
    clock.t = AgentClock::TimePoint(std::chrono::seconds(500));
    ctx.clock = &clock;
  }
  // The default Host passes the host check, so only the route's own rules decide the answer.
  HttpResp get(const std::string& target, const std::string& host = "127.0.0.1:7878") {
    return request("GET", target, {{"host", host}});
  }
  HttpResp request(const std::string& method, const std::string& target,
                   std::map<std::string, std::string> headers) {
    HttpReq req;
    req.method = method;
    // Without '?' the whole target is the path and the query stays empty.
    size_t q = target.find('?');
    req.path = target.substr(0, q);
    if (q != std::string::npos) req.query = target.substr(q + 1);
    req.headers = std::move(headers);
    return handle_agent_request(req, ctx);
  }
};

// An empty host is accepted. The machine's short name passes bare, with .lan or .local, as the
// full name, or as the full name plus .lan, and any case. An IPv4 literal needs four decimal parts
// of at most 255 with no leading zero, but any such address, public ones too, passes. Names under
// localhost pass, but a bare ".localhost" does not, and a third ':' part is refused.
TEST(AgentHostCheck, AcceptsLocalNamesOnly) {
  std::vector<std::string> names = computer_names_for("Office-PC.example.org");
  std::vector<std::string> allow = {"Monitor.Home"};
  struct Case {
    const char* host;
    bool ok;
  } cases[] = {
      {"", true},
      {"[::1]:7878", true},
      {"LOCALHOST:7878", true},
      {"localhost", true},
      {"app.localhost", true},
      {"a.localhost:1", true},
      {".localhost", false},
      {"localhost.evil.com", false},
      {"evil.com", false},
      {"192.168.1.50:7878", true},
      {"8.8.8.8", true},
      {"192.168.1.256", false},
      {"192.168.01.1", false},
      {"1.2.3", false},
      {"1.2.3.4.5", false},
      {"office-pc", true},
      {"office-pc.lan:7878", true},
      {"Office-PC.local", true},
      {"office-pc.example.org", true},
      {"office-pc.example.org.lan", true},
      {"office-pc.evil", false},
      {"monitor.home:7878", true},
      {"localhost:7878:x", false},
  };
  for (const Case& tc : cases) EXPECT_EQ(host_allowed(tc.host, names, allow), tc.ok) << tc.host;
  // With no computer name and an empty allow list, a plain name matches nothing.
  EXPECT_FALSE(host_allowed("anything", computer_names_for(""), {}));
}

TEST(AgentChecks, RefusalsInOrder) {
  ServiceRig rig;
  struct Case {
    const char* method;
    std::map<std::string, std::string> headers;
    int status;
    const char* body;
  } cases[] = {
      {"GET", {{"host", "evil.com"}}, 403, "forbidden host"},
      {"OPTIONS", {{"host", "evil.com"}}, 403, "forbidden host"},
      {"OPTIONS", {{"host", "localhost"}}, 403, "cross-origin requests are not allowed"},
      {"PUT", {{"host", "localhost"}}, 404, "not found"},
      {"HEAD", {}, 404, "not found"},
      {"get", {}, 404, "not found"},
      {"POST", {{"host", "localhost"}}, 403, "missing X-Orvel header"},
      {"POST", {{"host", "localhost"}, {"x-orvel", ""}}, 403, "missing X-Orvel header"},
      {"POST", {{"host", "127.0.0.1:7878"}, {"x-orvel", "1"}, {"origin", "http://localhost:7878"}}, 403,
       "cross-origin request blocked"},
      {"POST", {{"host", "127.0.0.1:7878"}, {"x-orvel", "1"}, {"origin", "null"}}, 403, "cross-origin request blocked"},
      {"POST", {{"host", "127.0.0.1:7878"}, {"x-orvel", "1"}, {"origin", "http://127.0.0.1:7878"}}, 200, "{\"ok\":true}"},
      {"POST", {{"host", "127.0.0.1:7878"}, {"x-orvel", "1"}, {"origin", "https://127.0.0.1:7878"}}, 200, "{\"ok\":true}"},
      {"POST", {{"host", "127.0.0.1:7878"}, {"x-orvel", "yes"}}, 200, "{\"ok\":true}"},
  };
  for (const Case& tc : cases) {
    HttpResp r = rig.request(tc.method, "/api/resume", tc.headers);
    EXPECT_EQ(r.status, tc.status) << tc.method << " " << tc.body;
    EXPECT_EQ(r.body, tc.body);
    if (r.status != 200) {
      // Every refusal is plain text.
      EXPECT_EQ(r.content_type, "text/plain");
    }
  }
}

// GET on a POST route is 404. /api/limits says "no guard" while none is set, but acking still
// works. /api/cpu/block always answers ok:false, and /favicon.ico gives 204 to either method.
TEST(AgentRoutes, MethodsAndFixedAnswers) {
  ServiceRig rig;
  std::map<std::string, std::string> post = {{"host", "localhost"}, {"x-orvel", "1"}};
  struct Case {
    const char* method;
    const char* target;
    int status;
    const char* content_type;
    const char* body;
  } cases[] = {
      {"GET", "/api/alerts/ack", 404, "text/plain", "not found"},
      {"GET", "/api/limits", 404, "text/plain", "not found"},
      {"GET", "/api/resume", 404, "text/plain", "not found"},
      {"GET", "/api/cpu/block", 404, "text/plain", "not found"},
      {"POST", "/api/limits?reset", 404, "text/plain", "no guard"},
      {"POST", "/api/alerts/ack", 200, "application/json", "{\"ok\":true}"},
      {"GET", "/api/alerts", 200, "application/json",
       "{\"alerts\":[],\"unacked\":0,\"guard\":null,\"keep_days\":4,\"save_error\":\"\"}"},
      {"GET", "/api/alerts.txt", 200, "text/plain; charset=utf-8", ""},
      {"POST", "/api/cpu/block?cpu=3&on=1", 200, "application/json",
       "{\"ok\":false,\"error\":\"Blocarea unui nucleu nu e disponibilă în Orvel Monitor.\"}"},
      {"GET", "/favicon.ico", 204, "text/plain", ""},
      {"POST", "/favicon.ico", 204, "text/plain", ""},
      {"GET", "/nope", 404, "text/plain", "not found"},
      {"GET", "/api/metrics/", 404, "text/plain", "not found"},
  };
  for (const Case& tc : cases) {
    auto headers = std::string(tc.method) == "POST" ? post : std::map<std::string, std::string>{};
    HttpResp r = rig.request(tc.method, tc.target, headers);
    EXPECT_EQ(r.status, tc.status) << tc.method << " " << tc.target;
    EXPECT_EQ(r.content_type, tc.content_type) << tc.target;
    EXPECT_EQ(r.body, tc.body) << tc.target;
  }
}

TEST(AgentRoutes, AlertsAndLimitsReachTheStoreAndTheRunningGuard) {
  ServiceRig rig;
  rig.config.guard.alert_keep_days = 9;
  GuardConfig current = rig.config.guard;
  current.alert_keep_days = 30;  // a hand-written limits.conf line: not what the page is told
  // The guard is given the hand-edited settings and the config's settings, and the page reports
  // keep_days from the config (9).
  Guard guard(current, rig.config.guard, rig.alerts, rig.dir.path(), rig.events, "pc");
  rig.guard = &guard;
  rig.alerts.add(AlertLevel::kWarn, parse_alert_kind("k"), "first", "");
  rig.alerts.add(AlertLevel::kCrit, parse_alert_kind("k"), "second", "");
  std::map<std::string, std::string> post = {{"x-orvel", "1"}};

  std::string body = rig.get("/api/alerts").body;
  EXPECT_NE(body.find("\"unacked\":2,\"guard\":{\"enabled\":true"), std::string::npos) << body;
  EXPECT_TRUE(body.ends_with(",\"keep_days\":9,\"save_error\":\"\"}")) << body;
  const std::string text = rig.get("/api/alerts.txt").body;
  // alerts.txt has one line per alert.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);

  EXPECT_EQ(rig.request("POST", "/api/limits?bogus=1", post).body.substr(0, 13), "{\"ok\":false,\"");
  EXPECT_EQ(rig.request("POST", "/api/limits?reset", post).body, "{\"ok\":true,\"error\":\"\"}");
  EXPECT_EQ(rig.request("POST", "/api/alerts/ack", post).body, "{\"ok\":true}");
  EXPECT_EQ(rig.alerts.unacked_count(), 0);  // no id: all of them

  rig.guard = nullptr;  // the agent is stopping
  EXPECT_NE(rig.get("/api/alerts").body.find("\"guard\":null"), std::string::npos);
  // Without a guard, limits answers "no guard", while resume still answers ok.
  EXPECT_EQ(rig.request("POST", "/api/limits?reset", post).body, "no guard");
  EXPECT_EQ(rig.request("POST", "/api/resume", post).body, "{\"ok\":true}");
}

TEST(AgentRoutes, EventsAndCoresComeFromTheirFiles) {
  ServiceRig rig;
  rig.config.state_dir = rig.dir.path();
  // Roots point at a folder that does not exist, so every core list is empty. The events answer is
  // still a JSON array.
  rig.ctx.roots = Roots{rig.dir.path() + "/no-sys"};
  HttpResp events = rig.get("/api/events");
  EXPECT_EQ(events.status, 200);
  EXPECT_EQ(events.content_type, "application/json");
  EXPECT_EQ(events.body.front(), '[');
  EXPECT_EQ(rig.get("/api/cpucores").body, "{\"present\":[],\"offline\":[],\"core\":{},\"ctl\":false,\"os\":\"linux\"}");
}

TEST(AgentRoutes, CoreResetAnswersAFailedWriteAsTheTesterDoes) {
  ServiceRig rig;
  std::map<std::string, std::string> post = {{"x-orvel", "1"}};
  // refused_port gives a port nothing listens on. Resets work on files in the data folder, so a
  // reset of ram succeeds.
  TesterBridge written(static_cast<uint16_t>(refused_port()), "", rig.dir.path(), rig.clock);
  rig.ctx.tester = &written;
  HttpResp ok = rig.request("POST", "/api/gpucores/reset?dev=ram", post);
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "{\"ok\":true}");

  // No data folder (the tester never ran): nothing to clear, nothing made.
  TesterBridge missing(static_cast<uint16_t>(refused_port()), "", rig.dir.file("missing"), rig.clock);
  rig.ctx.tester = &missing;
  HttpResp nothing = rig.request("POST", "/api/gpucores/reset", post);
  EXPECT_EQ(nothing.status, 200);
  EXPECT_EQ(nothing.body, "{\"ok\":true}");
  EXPECT_FALSE(std::filesystem::exists(rig.dir.file("missing")));

  // A reset time the folder does not take: nothing was cleared, and the page
  // is told why.
  std::filesystem::create_directory(rig.dir.file("cores-reset-disk.txt"));
  rig.ctx.tester = &written;
  HttpResp refused = rig.request("POST", "/api/gpucores/reset?dev=disk", post);
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(refused.content_type, "application/json");
  EXPECT_EQ(refused.body.rfind("{\"error\":\"cannot write the reset time: ", 0), 0u) << refused.body;
  EXPECT_TRUE(is_json_object(refused.body)) << refused.body;
}

TEST(AgentRoutes, PageFromWebDirWhenItHasOne) {
  ServiceRig rig;
  TempDir dir;
  rig.config.web_dir = dir.path();
  const std::string built_in(kDashboardPageHtml, kDashboardPageHtmlSize);
  // A missing or empty index.html falls back to the built-in page, with its
  // Content-Security-Policy header.
  EXPECT_EQ(rig.get("/").body, built_in);  // no index.html
  write_file(dir.file("index.html"), "");
  HttpResp r = rig.get("/index.html");  // an empty one
  EXPECT_EQ(r.body, built_in);
  EXPECT_EQ(r.headers.at("Content-Security-Policy"), kPageCsp);
  write_file(dir.file("index.html"), "<p>mine</p>");
  r = rig.get("/");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.content_type, "text/html; charset=utf-8");
  EXPECT_EQ(r.body, "<p>mine</p>");
  // A non-empty page of the user's own is served as it is, with no policy header.
  EXPECT_EQ(r.headers.count("Content-Security-Policy"), 0u);
}

TEST(AgentRoutes, BuiltInPageManifestAndIcon) {
  ServiceRig rig;
  for (const char* target : {"/", "/index.html"}) {
    HttpResp r = rig.get(target);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.content_type, "text/html; charset=utf-8");
    EXPECT_EQ(r.body, std::string(kDashboardPageHtml, kDashboardPageHtmlSize));
    EXPECT_EQ(r.headers.at("Content-Security-Policy"), kPageCsp);
  }
  // The manifest is served to a POST too.
  HttpResp m = rig.request("POST", "/manifest.json", {{"x-orvel", "1"}});
  EXPECT_EQ(m.status, 200);
  EXPECT_EQ(m.content_type, "application/manifest+json");
  EXPECT_EQ(m.body, kDashboardManifestJson);
  HttpResp i = rig.get("/icon.svg");
  EXPECT_EQ(i.content_type, "image/svg+xml");
  EXPECT_EQ(i.body, kDashboardIconSvg);
}

TEST(AgentRoutes, MetricsMarksTheFullRequestUnlessLite) {
  ServiceRig rig;
  // Before anything is published, the lite answer is "{}".
  EXPECT_EQ(rig.get("/api/metrics?lite=1").body, "{}");
  HistorySample s;
  s.t = 1;
  rig.state.publish("{\"cpu\":1}", s);
  rig.clock.t = AgentClock::TimePoint(std::chrono::seconds(700));
  HttpResp r = rig.get("/api/metrics?lite=1");
  EXPECT_EQ(r.body, "{\"cpu\":1}");
  EXPECT_EQ(r.content_type, "application/json");
  EXPECT_EQ(rig.state.last_full_request_s(), 0);
  // "lite=1" is found as text anywhere in the query, so "x=lite=12" counts as lite and does not
  // mark. "lite=0" does mark, at the clock's 700 s.
  rig.get("/api/metrics?x=lite=12");  // the text "lite=1" anywhere counts
  EXPECT_EQ(rig.state.last_full_request_s(), 0);
  rig.get("/api/metrics?lite=0");
  EXPECT_EQ(rig.state.last_full_request_s(), 700);
  rig.clock.t = AgentClock::TimePoint(std::chrono::seconds(710));
  // A POST marks a full request too, at 710 s.
  rig.request("POST", "/api/metrics", {{"x-orvel", "1"}});
  EXPECT_EQ(rig.state.last_full_request_s(), 710);
}

TEST(AgentRoutes, HistoryLast) {
  ServiceRig rig;
  for (int i = 0; i < 10; ++i) {
    HistorySample s;
    s.t = i;
    rig.state.publish("{}", s);
  }
  auto t_array = [&](const std::string& target) {
    std::string body = rig.get(target).body;
    // The body is cut at the first ']', which closes the t array.
    return body.substr(0, body.find(']') + 1);
  };
  // last picks the newest samples: 3 gives 7, 8, 9, and a number above the count gives all ten.
  EXPECT_EQ(t_array("/api/history?last=3"), "{\"t\":[7,8,9]");
  EXPECT_EQ(t_array("/api/history?last=90"), "{\"t\":[0,1,2,3,4,5,6,7,8,9]");
  // Zero, text, a negative value and a number too large all act as if last were absent.
  EXPECT_EQ(t_array("/api/history?last=0"), t_array("/api/history"));
  EXPECT_EQ(t_array("/api/history?last=abc"), t_array("/api/history"));
  EXPECT_EQ(t_array("/api/history?last=-2"), t_array("/api/history"));
  // The first last= counts, and only its leading digits: "2x" gives 2 and the later last=5 is
  // ignored.
  EXPECT_EQ(t_array("/api/history?last=2x&last=5"), "{\"t\":[8,9]");
  // "xlast=1" still contains "last=1", so it returns one sample.
  EXPECT_EQ(t_array("/api/history?xlast=1"), "{\"t\":[9]");
  EXPECT_EQ(t_array("/api/history?last=99999999999999"), t_array("/api/history"));
}

TEST(AgentRoutes, PeersListSelfFirst) {
  ServiceRig rig;
  rig.config.peers = {{"lab", "http://10.0.0.5:7878"}, {"a\"b", "http://h"}};
  // This agent comes first, named "Acest PC" while config.name is empty and carrying its version.
  // Peer names are escaped for JSON.
  EXPECT_EQ(rig.get("/api/peers").body,
            "[{\"name\":\"Acest PC\",\"url\":\"\",\"self\":true,\"version\":\"1.2.1-beta\"},"
            "{\"name\":\"lab\",\"url\":\"http://10.0.0.5:7878\",\"self\":false},"
            "{\"name\":\"a\\\"b\",\"url\":\"http://h\",\"self\":false}]");
  rig.config.name = "Birou";
  rig.config.peers.clear();
  EXPECT_EQ(rig.get("/api/peers").body, "[{\"name\":\"Birou\",\"url\":\"\",\"self\":true,\"version\":\"1.2.1-beta\"}]");
}

// The agent's head rules on the shared server, over a socket pair: the bytes
// a client sends, the bytes it gets back.
std::string serve_bytes(ServiceRig& rig, const std::string& request) {
  int sv[2];
  // sv[1] becomes the server's connection and sv[0] is the client's end.
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  HttpServer server(agent_server_options());
  std::thread t([&] {
    // UniqueFd takes ownership of sv[1], while sv[0] is closed by hand below.
    server.serve_connection(UniqueFd(sv[1]), [&](const HttpReq& req) { return handle_agent_request(req, rig.ctx); });
  });
  EXPECT_EQ(::send(sv[0], request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  ::shutdown(sv[0], SHUT_WR);
  std::string answer;
  char buf[4096];
  for (ssize_t n; (n = ::recv(sv[0], buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<size_t>(n));
  t.join();
  ::close(sv[0]);
  return answer;
}

TEST(AgentServerHeads, RulesOfTheAgentsHead) {
  ServiceRig rig;
  // The request line needs two spaces; without them there is no answer.
  EXPECT_EQ(serve_bytes(rig, "GET /api/peers\r\n\r\n"), "");
  EXPECT_EQ(serve_bytes(rig, "\r\n\r\n"), "");
  // The first of a repeated header counts, its value trimmed of tabs too.
  std::string two_hosts = serve_bytes(rig, "GET /api/peers HTTP/1.1\r\nHost: \tlocalhost\t\r\nHost: evil.com\r\n\r\n");
  EXPECT_EQ(two_hosts.substr(0, 15), "HTTP/1.1 200 OK");
  EXPECT_EQ(serve_bytes(rig, "GET /api/peers HTTP/1.1\r\nhOsT: evil.com\r\nHost: localhost\r\n\r\n").substr(0, 22),
            "HTTP/1.1 403 Forbidden");
  // Past 16 KiB without a blank line the head is taken as read.
  std::string long_head = "GET /favicon.ico HTTP/1.1\r\nX-Pad: " + std::string(17000, 'p');
  EXPECT_EQ(serve_bytes(rig, long_head).substr(0, 23), "HTTP/1.1 204 No Content");
  // A body is never read, whatever Content-Length says.
  std::string post = serve_bytes(rig,
                                 "POST /api/resume HTTP/1.1\r\nX-Orvel: 1\r\nContent-Length: 99999999\r\n\r\nabc");
  EXPECT_EQ(post.substr(0, 15), "HTTP/1.1 200 OK");
  EXPECT_NE(post.find("\r\nX-Frame-Options: DENY\r\n"), std::string::npos);
  EXPECT_NE(post.find("\r\nX-Content-Type-Options: nosniff\r\n"), std::string::npos);
  EXPECT_NE(post.find("\r\nReferrer-Policy: no-referrer\r\n"), std::string::npos);
  EXPECT_EQ(post.substr(post.size() - 11), "{\"ok\":true}");
}

// An answer made of `size` bytes of 'x', counting the answers that have
// begun to be sent.
class CountedFiller : public HttpBodySource {
 public:
  CountedFiller(uint64_t size, std::atomic<int>* started) : size_(size), started_(started) {}
  uint64_t size() const override { return size_; }
  long long read(uint64_t offset, char* buf, size_t n) override {
    if (offset == 0) ++*started_;
    const size_t count = static_cast<size_t>(std::min<uint64_t>(n, size_ - offset));
    std::fill_n(buf, count, 'x');
    return static_cast<long long>(count);
  }

 private:
  uint64_t size_;
  std::atomic<int>* started_;
};

// Every slot sending a large answer (a peer's report, proxied) to a client
// that never reads it: the dashboard's request still gets through, on the
// slot of the answer stalled longest, instead of being closed unanswered.
TEST(AgentServerSlots, StalledAnswersGiveTheirSlotsToTheDashboard) {
  const HttpServerOptions options = agent_server_options();
  // A send stall limit must be set, since freeing stalled slots depends on it.
  ASSERT_GT(options.send_stall_ms, 0);
  HttpServer server(options);
  std::string error;
  ASSERT_TRUE(server.listen("127.0.0.1", 0, error)) << error;
  std::atomic<int> started{0};
  std::atomic<bool> stop{false};
  std::thread serving([&] {
    server.serve(
        [&](const HttpReq& req) {
          HttpResp r;
          if (req.path == "/big")
            r.body_source = std::make_shared<CountedFiller>(uint64_t{32} << 20, &started);
          else
            r.body = "ok";
          return r;
        },
        [&] { return stop.load(); });
  });
  {
    // One client per connection slot asks for the 32 MiB answer and never reads it, so every slot
    // is stuck sending.
    NonReadingClients readers(server.port(), options.max_connections, "GET /big HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
                              2048);
    ASSERT_EQ(readers.connected(), options.max_connections);
    // Every slot is sending; none is reading a request.
    ASSERT_TRUE(eventually([&] { return started.load() == options.max_connections; })) << started.load();
    // The dashboard's metrics request must be answered in full even though every slot is busy.
    EXPECT_TRUE(fetch_whole(server.port(), "/api/metrics", "127.0.0.1", 30000));
  }
  // The readers are closed when their block ends, and then the server is stopped and its
  // connections must drain.
  stop = true;
  serving.join();
  EXPECT_TRUE(server.wait_connections(20000));
}

}  // namespace
}  // namespace orvel::agent
