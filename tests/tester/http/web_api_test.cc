/*
 * Tests handle_request on a WebApi wired to a FakeBackend. The Fixture fills in the port, bind
 * address, data folder, backend, and the quit and last-request counters. It then builds an HttpReq
 * from a method, a target split at '?', a body, and optional Host and x-orvel-gpu headers. Each
 * test reads back the response's status, body, content type and headers, and checks the backend's
 * recorded calls to see which routes reached it and with which parsed arguments. Reports come back
 * as HttpBodySource objects and are read piece by piece through drain.
 */
#include "tester/http/web_api.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/api_header.h"
#include "tester/http/web_assets.h"

namespace orvel::tester {

namespace {

// A report held in memory.
struct StringBody : HttpBodySource {
  explicit StringBody(std::string t) : text(std::move(t)) {}
  std::string text;
  uint64_t size() const override { return text.size(); }
  long long read(uint64_t offset, char* buf, size_t n) override {
    // std::string::copy limits n to the bytes left after offset and returns how many it copied, so
    // a read at the end returns 0.
    return static_cast<long long>(text.copy(buf, n, static_cast<size_t>(offset)));
  }
};

// Reads the source three bytes at a time into a buffer of its stated size, stopping at a count of
// 0 or below. If the source delivers less than its size, NUL bytes remain at the end and the
// comparison fails.
std::string drain(HttpBodySource& source) {
  std::string out(source.size(), '\0');
  for (uint64_t at = 0; at < out.size();) {
    long long n = source.read(at, out.data() + at, 3);  // in small pieces
    if (n <= 0) break;
    at += static_cast<uint64_t>(n);
  }
  return out;
}

// Records every call and answers with fixed texts.
struct FakeBackend : TesterBackend {
  // Each overridden call appends one line here, in call order, naming the arguments it received.
  std::vector<std::string> calls;
  // This is start's answer: empty accepts the start, and any other text is returned as the
  // refusal.
  std::string refusal;
  // This is reset_cores' answer, with the same meaning as refusal.
  std::string reset_refusal;
  // The text that every report opened under the known id holds.
  std::string report = "{\"n\":0}\n";

  std::string info_json(bool refresh) override {
    calls.push_back(refresh ? "info refresh" : "info");
    return R"({"app":"orvel-gpu","gpus":[]})";
  }
  std::string live_json() override {
    calls.push_back("live");
    return "[live]";
  }
  std::string state_json(uint64_t since) override {
    calls.push_back("state " + std::to_string(since));
    return "{state}";
  }
  std::string history_json() override {
    calls.push_back("history");
    return "[history]";
  }
  std::string cores_json() override {
    calls.push_back("cores");
    return "{cores}";
  }
  std::shared_ptr<HttpBodySource> open_report(const std::string& id) override {
    calls.push_back("report " + id);
    // Only this id has a report. Any other gives null, which the API answers with 404.
    if (id != "20260101-101010-2") return nullptr;
    return std::make_shared<StringBody>(report);
  }
  std::string start(const std::string& preset, int device, double stop_temp, const std::string& tests) override {
    char buf[64];
    // %g prints 87 for 87.0 and 1e+09 for 1e9, and the expected call texts depend on that form.
    std::snprintf(buf, sizeof buf, "%d %g", device, stop_temp);
    calls.push_back("start [" + preset + "] " + buf + " [" + tests + "]");
    return refusal;
  }
  void stop() override { calls.push_back("stop"); }
  std::string reset_cores(const std::string& dev) override {
    calls.push_back("reset " + dev);
    return reset_refusal;
  }
};

struct Fixture {
  FakeBackend backend;
  std::atomic<int> quit{0};
  // This holds the time of the last request that moved the idle timer. It stays 0 until one does,
  // so a value above 0 shows the timer moved.
  std::atomic<double> last{0};
  WebApi api;
  Fixture(const std::string& bind = "127.0.0.1", const std::string& data_dir = "/data") {
    api.port = "7880";
    api.bind_address = bind;
    api.data_dir = data_dir;
    api.backend = &backend;
    api.quit = &quit;
    api.last_request = &last;
  }
  HttpResp call(const std::string& method, const std::string& target, const std::string& body = "",
                const char* host = "localhost:7880", const char* header = kApiHeaderValue) {
    HttpReq req;
    req.method = method;
    // The target is split at the first '?' only, and the query is passed on undecoded.
    size_t q = target.find('?');
    req.path = target.substr(0, q);
    if (q != std::string::npos) req.query = target.substr(q + 1);
    req.body = body;
    // A null host or header leaves that header out entirely, unlike an empty string, which is sent
    // as an empty value.
    if (host) req.headers["host"] = host;
    if (header) req.headers["x-orvel-gpu"] = header;
    return handle_request(api, req);
  }
};

// Host, custom header and method together: which check answers first, and
// which answers move the idle timer.
TEST(WebApi, HostHeaderAndMethodChecks) {
  struct Case {
    const char* bind;
    const char* method;
    const char* path;
    const char* host;    // nullptr: no Host header
    const char* header;  // nullptr: no custom header
    int status;
    const char* body;    // "" when the route's own answer
    bool moves_timer;
  } cases[] = {
      {"127.0.0.1", "GET", "/api/live", "localhost:7880", nullptr, 200, "[live]", true},
      {"127.0.0.1", "GET", "/api/live", "127.0.0.1:7880", nullptr, 200, "[live]", true},
      {"10.1.2.3", "GET", "/api/live", "10.1.2.3:7880", nullptr, 200, "[live]", true},
      {"127.0.0.1", "GET", "/api/live", "10.1.2.3:7880", nullptr, 403, R"({"error":"bad host"})", false},
      {"127.0.0.1", "GET", "/api/live", nullptr, nullptr, 403, R"({"error":"bad host"})", false},
      {"127.0.0.1", "GET", "/api/live", "", nullptr, 403, R"({"error":"bad host"})", false},
      {"127.0.0.1", "GET", "/api/live", "localhost", nullptr, 403, R"({"error":"bad host"})", false},
      {"127.0.0.1", "GET", "/api/live", "LOCALHOST:7880", nullptr, 403, R"({"error":"bad host"})", false},
      {"127.0.0.1", "GET", "/api/live", "[::1]:7880", nullptr, 403, R"({"error":"bad host"})", false},
      {"127.0.0.1", "GET", "/api/live", "localhost:7881", nullptr, 403, R"({"error":"bad host"})", false},
      {"127.0.0.1", "GET", "/api/live", "evil.example", nullptr, 403, R"({"error":"bad host"})", false},
      {"127.0.0.1", "POST", "/api/stop", "localhost:7880", nullptr, 403, R"({"error":"missing header"})", false},
      {"127.0.0.1", "POST", "/api/stop", "localhost:7880", "2", 403, R"({"error":"missing header"})", false},
      {"127.0.0.1", "POST", "/api/stop", "localhost:7880", kApiHeaderValue, 200, R"({"ok":true})", true},
      {"127.0.0.1", "POST", "/api/nothing", "localhost:7880", kApiHeaderValue, 404, R"({"error":"not found"})",
       true},
      {"127.0.0.1", "POST", "/api/nothing", "localhost:7880", nullptr, 403, R"({"error":"missing header"})", false},
      {"127.0.0.1", "POST", "/api/stop", "evil:7880", kApiHeaderValue, 403, R"({"error":"bad host"})", false},
      {"127.0.0.1", "GET", "/api/nothing", "localhost:7880", nullptr, 404, R"({"error":"not found"})", true},
      {"127.0.0.1", "PUT", "/api/stop", "localhost:7880", kApiHeaderValue, 405, R"({"error":"method not allowed"})",
       true},
      {"127.0.0.1", "OPTIONS", "/", "localhost:7880", nullptr, 405, R"({"error":"method not allowed"})", true},
      {"127.0.0.1", "get", "/api/live", "localhost:7880", nullptr, 405, R"({"error":"method not allowed"})", true},
      {"127.0.0.1", "post", "/api/stop", "localhost:7880", nullptr, 405, R"({"error":"method not allowed"})", true},
      {"127.0.0.1", "", "", "localhost:7880", nullptr, 405, R"({"error":"method not allowed"})", true},
      {"127.0.0.1", "PUT", "/", "evil:7880", nullptr, 403, R"({"error":"bad host"})", false},  // Host first
  };
  // The cases fix the order of checks. Host comes first: only localhost or the bind address with
  // the API's port passes, compared case-sensitively. Next the method must be upper-case GET, HEAD
  // or POST, or the answer is 405. Then a POST must carry the exact custom header value, or the
  // answer is 403. Last the route is matched, or the answer is 404. Only the 403 answers leave the
  // timer alone, so 404 and 405 still count as activity.
  for (const Case& c : cases) {
    Fixture f(c.bind);
    HttpResp r = f.call(c.method, c.path, "", c.host, c.header);
    std::string what = std::string(c.method) + " " + c.path + " host=" + (c.host ? c.host : "(none)") +
                       " header=" + (c.header ? c.header : "(none)");
    EXPECT_EQ(r.status, c.status) << what;
    EXPECT_EQ(r.body, c.body) << what;
    EXPECT_EQ(r.content_type, "application/json; charset=utf-8") << what;
    EXPECT_EQ(f.last.load() > 0, c.moves_timer) << what;
    if (c.status == 403) {
      // A request refused for its host or header must never reach the backend.
      EXPECT_TRUE(f.backend.calls.empty()) << what;
    }
  }
}

TEST(WebApi, PageAndIcon) {
  Fixture f;
  for (const char* method : {"GET", "HEAD"}) {
    for (const char* path : {"/", "/index.html"}) {
      HttpResp r = f.call(method, path);
      EXPECT_EQ(r.status, 200);
      EXPECT_EQ(r.content_type, "text/html; charset=utf-8");
      // handle_request returns the same body for HEAD as for GET.
      EXPECT_EQ(r.body, std::string(kTesterPageHtml, kTesterPageHtmlSize));
      EXPECT_EQ(r.headers.at("Content-Security-Policy"),
                "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; "
                "img-src 'self' data:; connect-src 'self'");
    }
  }
  HttpResp icon = f.call("GET", "/icon.svg");
  EXPECT_EQ(icon.content_type, "image/svg+xml");
  EXPECT_EQ(icon.body, std::string(kTesterIconSvg, kTesterIconSvgSize));
  // The CSP header is attached to the page answer only.
  EXPECT_TRUE(icon.headers.empty());  // the CSP goes with the page only
  // Paths must match exactly: no other extension, no trailing slash, and no percent-decoding.
  EXPECT_EQ(f.call("GET", "/index.htm").status, 404);
  EXPECT_EQ(f.call("GET", "/icon.svg/").status, 404);
  EXPECT_EQ(f.call("GET", "/%69con.svg").status, 404);  // paths are not decoded
}

TEST(WebApi, DataRoutesPassTheirQueries) {
  struct Case {
    const char* target;
    const char* call;
    const char* body;
  } cases[] = {
      {"/api/info", "info", R"({"app":"orvel-gpu","gpus":[],"data_dir":"/d\\x \"q\""})"},
      {"/api/info?refresh=1", "info refresh", nullptr},
      {"/api/info?refresh=yes", "info", nullptr},
      {"/api/info?refresh=1&refresh=0", "info refresh", nullptr},
      {"/api/live", "live", "[live]"},
      {"/api/history?x", "history", "[history]"},
      {"/api/cores", "cores", "{cores}"},
      {"/api/state", "state 0", "{state}"},
      {"/api/state?since=12", "state 12", nullptr},
      {"/api/state?x=1&since=12&since=13", "state 12", nullptr},
      {"/api/state?since=abc", "state 0", nullptr},
      {"/api/state?since=", "state 0", nullptr},
      {"/api/state?since=-1", "state 0", nullptr},
      {"/api/state?sin%63e=7", "state 7", nullptr},
      {"/api/state?since=99999999999999999999999", "state 18446744073709551615", nullptr},
  };
  // The data folder holds a backslash, a space and quotes, and info adds it as its last member,
  // JSON-escaped. refresh is on only for the value 1, and the first of repeated keys wins. since
  // uses the first since key. A non-number, an empty value or a negative becomes 0, and an
  // overflow is clamped to UINT64_MAX. Query keys are percent-decoded, although paths are not, and
  // routes without parameters ignore their query.
  for (const Case& c : cases) {
    Fixture f("127.0.0.1", "/d\\x \"q\"");
    HttpResp r = f.call("GET", c.target);
    EXPECT_EQ(r.status, 200) << c.target;
    // Every data route calls the backend exactly once per request.
    ASSERT_EQ(f.backend.calls.size(), 1u) << c.target;
    EXPECT_EQ(f.backend.calls[0], c.call) << c.target;
    if (c.body) {
      EXPECT_EQ(r.body, c.body) << c.target;
    }
  }
}

// The information body is extended even when the backend's text is empty or
// an empty object.
TEST(WebApi, InfoWithoutMembers) {
  struct Odd : FakeBackend {
    std::string text;
    std::string info_json(bool) override { return text; }
  };
  // An empty object and an empty text both become an object holding only data_dir, with no stray
  // comma and no missing brace.
  for (auto [text, want] : {std::pair<const char*, const char*>{"{}", R"({"data_dir":"/data"})"},
                            {"", R"({"data_dir":"/data"})"}}) {
    Odd b;
    b.text = text;
    Fixture f;
    // The backend pointer is replaced after construction, and the request that follows uses the
    // new backend.
    f.api.backend = &b;
    EXPECT_EQ(f.call("GET", "/api/info").body, want) << text;
  }
}

TEST(WebApi, Report) {
  struct Case {
    const char* target;
    int status;
    const char* disposition;  // nullptr: none
  } cases[] = {
      {"/api/report?id=20260101-101010-2", 200, nullptr},
      {"/api/report?id=20260101-101010-2&dl=1", 200, "attachment; filename=\"orvel-gpu-20260101-101010-2.jsonl\""},
      {"/api/report?dl=1&id=20260101-101010-2", 200, "attachment; filename=\"orvel-gpu-20260101-101010-2.jsonl\""},
      {"/api/report?id=20260101-101010-2&dl=2", 200, nullptr},
      {"/api/report?id=20260101-101010-2&dl=", 200, nullptr},
      {"/api/report?id=20260101-101011", 404, nullptr},
      {"/api/report", 404, nullptr},
  };
  // A download name is set only when dl is exactly 1, wherever it stands in the query. A missing
  // or unknown id answers 404 with a JSON body and no source.
  for (const Case& c : cases) {
    Fixture f;
    for (const char* method : {"GET", "HEAD"}) {
      // GET and HEAD answer alike, each with a body source that drain reads in full.
      HttpResp r = f.call(method, c.target);
      EXPECT_EQ(r.status, c.status) << c.target;
      if (c.status == 200) {
        EXPECT_EQ(r.content_type, "application/x-ndjson; charset=utf-8");
        ASSERT_TRUE(r.body_source);
        EXPECT_EQ(drain(*r.body_source), f.backend.report);
      } else {
        EXPECT_EQ(r.body, R"({"error":"not found"})");
      }
      if (c.disposition) {
        EXPECT_EQ(r.headers.at("Content-Disposition"), c.disposition) << c.target;
      } else {
        EXPECT_EQ(r.headers.count("Content-Disposition"), 0u) << c.target;
      }
    }
  }
}

TEST(WebApi, StartFormFields) {
  struct Case {
    const char* body;
    const char* call;
  } cases[] = {
      {"", "start [] 0 87 []"},
      {"preset=rapid&device=1&stop_temp=70&tests=", "start [rapid] 1 70 []"},
      {"preset=lista&tests=g_perf%2Cc_stress&device=&stop_temp=", "start [lista] 0 87 [g_perf,c_stress]"},
      {"preset=tot&tests=a,b+c", "start [tot] 0 87 [a,b c]"},
      {"preset=rapid&stop_temp=abc&device=x2", "start [rapid] 0 0 []"},  // read like atof/atoi
      {"preset=rapid&stop_temp=1e9&device=99999999999", "start [rapid] 2147483647 1e+09 []"},
      {"preset=rapid&stop_temp=80.5&device=-1", "start [rapid] -1 80.5 []"},
  };
  // A missing or empty device or stop_temp falls back to 0 and 87. A present value is read as a
  // leading number, so abc and x2 both give 0, and a device too large for an int is clamped to
  // 2147483647. tests is percent-decoded, with + read as a space.
  for (const Case& c : cases) {
    Fixture f;
    // The form is read from the body, so the preset in the target's query has no effect.
    HttpResp r = f.call("POST", "/api/start?preset=ignored", c.body);
    EXPECT_EQ(r.status, 200) << c.body;
    EXPECT_EQ(r.body, R"({"ok":true})");
    ASSERT_EQ(f.backend.calls.size(), 1u);
    EXPECT_EQ(f.backend.calls[0], c.call) << c.body;
  }
  Fixture f;
  f.backend.refusal = "a test is already running";
  HttpResp r = f.call("POST", "/api/start", "preset=rapid");
  // A non-empty refusal becomes a 409 answer with the text as the error.
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.body, R"({"error":"a test is already running"})");
  f.backend.refusal = "say \"no\"";
  // The refusal is JSON-escaped inside the error string.
  EXPECT_EQ(f.call("POST", "/api/start", "").body, R"({"error":"say \"no\""})");
}

TEST(WebApi, StopResetAndQuit) {
  struct Case {
    const char* target;
    const char* body;
    std::vector<std::string> calls;
  } cases[] = {
      {"/api/stop", "", {"stop"}},
      {"/api/cores/reset", "dev=cpu", {"reset cpu"}},
      {"/api/cores/reset?dev=ram", "dev=disk", {"reset disk"}},  // the body wins
      {"/api/cores/reset?dev=ram", "", {"reset ram"}},
      {"/api/cores/reset", "", {"reset gpu"}},
      {"/api/cores/reset", "dev=", {"reset gpu"}},
      {"/api/cores/reset", "dev=xyz", {"reset xyz"}},  // the backend ignores unknown classes
  };
  // dev in the body wins over the query. With neither, or with an empty value, the reset goes to
  // gpu, and any other value is passed on unchanged.
  for (const Case& c : cases) {
    Fixture f;
    HttpResp r = f.call("POST", c.target, c.body);
    EXPECT_EQ(r.status, 200) << c.target;
    EXPECT_EQ(r.body, R"({"ok":true})");
    EXPECT_EQ(f.backend.calls, c.calls) << c.target << " " << c.body;
    // Neither stop nor reset sets quit.
    EXPECT_EQ(f.quit.load(), 0);
  }
  Fixture f;
  // A reset time that could not be written is refused with the reason.
  f.backend.reset_refusal = "cannot write the reset time: open /d/cores-reset.txt.tmp: Read-only file system";
  HttpResp refused = f.call("POST", "/api/cores/reset", "dev=gpu");
  EXPECT_EQ(refused.status, 409);
  // The reset refusal comes back as 409 with its text inside the error.
  EXPECT_EQ(refused.body, R"({"error":")" + f.backend.reset_refusal + R"("})");
  f.backend.calls.clear();
  EXPECT_EQ(f.call("GET", "/api/quit").status, 404);  // only POST quits
  EXPECT_EQ(f.quit.load(), 0);
  HttpResp r = f.call("POST", "/api/quit");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"ok":true})");
  // A quit first stops the run through the backend, then sets quit to 1.
  EXPECT_EQ(f.backend.calls, std::vector<std::string>{"stop"});
  EXPECT_EQ(f.quit.load(), 1);
}

}  // namespace

}  // namespace orvel::tester
