// The web app of the real orvel-gpu on a free loopback port, with the
// simulated CUDA driver and NVML in front.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "common/api_header.h"
#include "common/base/text.h"
#include "common/json/flat_json.h"
#include "common/json/json_check.h"
#include "tester/http/web_app.h"
#include "tester/runner/child_process.h"
#include "tests/support/eventually.h"
#include "tests/support/hostile_clients.h"
#include "tests/support/nvml_sim_support.h"
#include "tests/support/test_support.h"

namespace orvel::tester {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

struct Response {
  int status = 0;  // 0: no answer
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
};

Response parse_response(const std::string& raw) {
  Response r;
  size_t head_end = raw.find("\r\n\r\n");
  if (raw.rfind("HTTP/1.1 ", 0) != 0 || head_end == std::string::npos) return r;
  r.status = std::atoi(raw.c_str() + 9);
  std::vector<std::string> lines = split_lines(raw.substr(0, head_end));
  for (size_t i = 1; i < lines.size(); ++i) {
    std::string line = trim(lines[i]);
    size_t colon = line.find(':');
    std::string name = line.substr(0, colon);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    r.headers[name] = trim(line.substr(colon + 1));
  }
  r.body = raw.substr(head_end + 4);
  return r;
}

// One request with its own connection. `host` "" leaves the Host header out;
// POST carries the API's header unless `api_header` is false.
Response http(int port, const std::string& method, const std::string& target, const std::string& body = "",
              const std::string& host = "default", bool api_header = true) {
  std::string req = method + " " + target + " HTTP/1.1\r\n";
  if (host == "default") req += "Host: localhost:" + std::to_string(port) + "\r\n";
  else if (!host.empty()) req += "Host: " + host + "\r\n";
  if (method == "POST" && api_header) req += std::string(kApiHeaderName) + ": " + kApiHeaderValue + "\r\n";
  if (!body.empty()) {
    req += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n";
  }
  req += "\r\n" + body;
  int fd = connect_loopback(port);
  if (fd < 0) return {};
  ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  std::string raw;
  char buf[65536];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n > 0) {
      raw.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  ::close(fd);
  return parse_response(raw);
}

int count_entries(const std::string& dir) {
  int n = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) ++n;
  return n;
}

// orvel-gpu --no-browser --port 0 --data DIR on the simulators; the port is
// read from its listening line.
class Tester {
 public:
  explicit Tester(const std::string& data_dir, const std::string& port = "0") {
    ScopedEnv ld("LD_LIBRARY_PATH", std::string(SIM_CUDA_DIR) + ":" + SIM_NVML_DIR);
    ScopedEnv cuda("ORVEL_SIM_CUDA", "");
    ScopedEnv nvml("ORVEL_SIM_NVML", "devices=1");
    std::string error;
    started_ = spawn_process(ORVEL_GPU_EXE, {"--no-browser", "--port", port, "--data", data_dir}, child_, error);
    EXPECT_TRUE(started_) << error;
    if (!started_) return;
    auto end = Clock::now() + 30s;
    std::string line;
    while (Clock::now() < end) {
      const LineRead got = child_.read_line(line, 200);
      if (got == LineRead::kEnded) break;
      if (got == LineRead::kTimedOut) continue;
      output_ += line + "\n";
      const std::string marker = "Orvel GPU: http://localhost:";
      if (line.rfind(marker, 0) == 0) {
        port_ = std::atoi(line.c_str() + marker.size());
        EXPECT_EQ(line, marker + std::to_string(port_) + "/  (Ctrl+C to quit)");
        break;
      }
    }
    EXPECT_GT(port_, 0) << output_;
    // The probe runs before the first request is served.
    if (port_ > 0) {
      EXPECT_EQ(http(port_, "GET", "/api/live").status, 200);
    }
  }
  ~Tester() {
    if (child_.pid() != 0) {
      child_.kill();
      child_.wait();
    }
  }
  int port() const { return port_; }
  int pid() const { return child_.pid(); }
  const std::string& output() const { return output_; }
  void signal(int sig) { ::kill(child_.pid(), sig); }
  // The exit code once the process has ended (within about 10 s), its
  // remaining output added to output().
  int wait_exit() {
    std::string line;
    auto end = Clock::now() + 10s;
    while (Clock::now() < end) {
      const LineRead got = child_.read_line(line, 200);
      if (got == LineRead::kEnded) break;
      if (got == LineRead::kLine) output_ += line + "\n";
    }
    return child_.wait();
  }

 private:
  ChildProcess child_;
  bool started_ = false;
  int port_ = 0;
  std::string output_;
};

// Polls /api/state with `since` until the run is done; returns every event
// of the run in order.
std::vector<std::string> follow_run(int port) {
  std::vector<std::string> events;
  eventually(
      [&] {
        Response r = http(port, "GET", "/api/state?since=" + std::to_string(events.size()));
        EXPECT_EQ(r.status, 200);
        EXPECT_TRUE(is_json_object(r.body)) << r.body;
        const size_t total = static_cast<size_t>(json_get_number(r.body, "total", -1));
        size_t at = r.body.find("\"events\":[");
        std::string list = r.body.substr(at + 10, r.body.size() - at - 12);
        // Each event is one envelope: split at the "{"n": that starts each.
        for (size_t pos = 0; pos < list.size();) {
          size_t next = list.find(",{\"n\":", pos + 1);
          events.push_back(list.substr(pos, next == std::string::npos ? std::string::npos : next - pos));
          pos = next == std::string::npos ? list.size() : next + 1;
        }
        EXPECT_EQ(events.size(), total);
        return json_get_string(r.body, "status") == "done";
      },
      60000);
  for (size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].rfind("{\"n\":" + std::to_string(i) + ",", 0), 0u) << events[i];
  }
  return events;
}

TEST(WebApp, IdleStopRule) {
  struct Case {
    bool quit, browser, running;
    double idle;
    bool stop;
  } cases[] = {
      {true, false, true, 0, true},      {false, true, false, 901, true}, {false, true, false, 900, false},
      {false, true, true, 5000, false},  {false, false, false, 5000, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(server_should_stop(c.quit, c.browser, c.running, 10000 + c.idle, 10000), c.stop)
        << c.quit << c.browser << c.running << c.idle;
  }
}

TEST(WebApp, ServesThePageAndEveryRouteAndQuits) {
  TempDir dir;
  const std::string data = dir.file("data");
  Tester t(data);
  const int port = t.port();
  ASSERT_GT(port, 0);

  Response page = http(port, "GET", "/");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.headers["content-type"], "text/html; charset=utf-8");
  EXPECT_NE(page.headers["content-security-policy"].find("default-src 'self'"), std::string::npos);
  EXPECT_NE(page.body.find("<html"), std::string::npos);
  Response head = http(port, "HEAD", "/index.html");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.headers["content-length"], std::to_string(page.body.size()));
  EXPECT_EQ(head.body, "");
  Response icon = http(port, "GET", "/icon.svg");
  EXPECT_EQ(icon.headers["content-type"], "image/svg+xml");
  EXPECT_NE(icon.body.find("<svg"), std::string::npos);

  Response info = http(port, "GET", "/api/info");
  EXPECT_TRUE(is_json_object(info.body)) << info.body;
  EXPECT_NE(info.body.find(R"("cuda":true)"), std::string::npos) << info.body;
  EXPECT_NE(info.body.find(R"("name":"Sim GPU")"), std::string::npos);
  EXPECT_EQ(info.body.substr(info.body.size() - data.size() - 15), ",\"data_dir\":\"" + data + "\"}");
  // "[]" until the monitor's first sample.
  Response live;
  EXPECT_TRUE(eventually([&] { return (live = http(port, "GET", "/api/live")).body != "[]"; }));
  EXPECT_EQ(live.body.rfind(R"([{"nvml":0,"name":"Sim GPU","bus":"2b:00.0","temp":45,)", 0), 0u) << live.body;
  EXPECT_EQ(http(port, "GET", "/api/state").body,
            R"({"status":"idle","id":"","preset":"","step":-1,"stop_temp":87,"plan":[],"total":0,"events":[]})");
  EXPECT_EQ(http(port, "GET", "/api/history").body, "[]");
  EXPECT_EQ(http(port, "GET", "/api/cores").body,
            R"({"map":{},"reset":0.000000,"resets":{"gpu":0.000000,"cpu":0.000000,"ram":0.000000,)"
            R"("disk":0.000000},"incidents":[],"results":[],"units":[],"cleared":[]})");
  for (const char* target : {"/api/report?id=1", "/api/report?id=../x", "/api/nothing"})
    EXPECT_EQ(http(port, "GET", target).status, 404) << target;
  // Other sites and other methods.
  EXPECT_EQ(http(port, "GET", "/api/state", "", "evil.example:" + std::to_string(port)).status, 403);
  EXPECT_EQ(http(port, "GET", "/api/state", "", "").status, 403);
  EXPECT_EQ(http(port, "POST", "/api/stop", "", "default", false).status, 403);
  EXPECT_EQ(http(port, "PUT", "/api/stop").status, 405);
  EXPECT_EQ(http(port, "POST", "/api/start", "preset=nope").body, R"({"error":"unknown test plan"})");

  // A whole run, followed the way the page follows it.
  Response started = http(port, "POST", "/api/start", "preset=harta&device=0&stop_temp=87");
  EXPECT_EQ(started.status, 200);
  EXPECT_EQ(started.body, R"({"ok":true})");
  std::vector<std::string> events = follow_run(port);
  ASSERT_GE(events.size(), 3u);
  EXPECT_NE(events.front().find(R"("s":-1,"t":0.00,"d":{"ev":"run")"), std::string::npos) << events.front();
  EXPECT_NE(events.back().find(R"("d":{"ev":"summary","verdict":"pass")"), std::string::npos) << events.back();
  Response state = http(port, "GET", "/api/state?since=" + std::to_string(events.size()));
  EXPECT_NE(state.body.find(R"("events":[])"), std::string::npos) << state.body;
  const std::string id = json_get_string(events.front(), "id");

  Response history = http(port, "GET", "/api/history");
  EXPECT_EQ(history.body.rfind("[{\"id\":\"" + id + "\",\"preset\":\"harta\",\"gpu\":\"Sim GPU\",", 0), 0u)
      << history.body;
  EXPECT_NE(history.body.find(R"("verdict":"pass")"), std::string::npos);
  Response report = http(port, "GET", "/api/report?id=" + id);
  EXPECT_EQ(report.status, 200);
  EXPECT_EQ(report.headers["content-type"], "application/x-ndjson; charset=utf-8");
  EXPECT_EQ(report.headers.count("content-disposition"), 0u);
  EXPECT_EQ(split_lines(report.body).size(), events.size());
  EXPECT_EQ(http(port, "GET", "/api/report?dl=1&id=" + id).headers["content-disposition"],
            "attachment; filename=\"orvel-gpu-" + id + ".jsonl\"");

  // A long CPU run, refused a second start, stopped by the user.
  ASSERT_EQ(http(port, "POST", "/api/start", "preset=lista&tests=c_stress").status, 200);
  Response again = http(port, "POST", "/api/start", "preset=harta");
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.body, R"({"error":"a test is already running"})");
  ASSERT_TRUE(eventually(
      [&] { return http(port, "GET", "/api/state").body.find(R"("ev":"cpu_info")") != std::string::npos; }, 20000));
  EXPECT_EQ(http(port, "POST", "/api/stop").body, R"({"ok":true})");
  events = follow_run(port);
  ASSERT_FALSE(events.empty());
  EXPECT_NE(events.back().find(R"("verdict":"stopped","reason":"user")"), std::string::npos) << events.back();

  // Quit answers first, then the process ends with 0.
  auto t0 = Clock::now();
  Response quit = http(port, "POST", "/api/quit");
  EXPECT_EQ(quit.status, 200);
  EXPECT_EQ(quit.body, R"({"ok":true})");
  EXPECT_EQ(t.wait_exit(), 0) << t.output();
  EXPECT_LT(Clock::now() - t0, 15s);  // generous for a loaded machine
}

// A data folder that cannot take a run's record refuses the start with 409
// and the reason, instead of a run that leaves no report.
TEST(WebApp, StartIsRefusedWhenTheRunCannotBeRecorded) {
  ScratchFs scratch(1 << 20);
  if (!scratch.mounted()) GTEST_SKIP() << "mounting a file system is not permitted here";
  Tester t(scratch.file("data"));
  const int port = t.port();
  ASSERT_GT(port, 0);
  ASSERT_TRUE(scratch.make_read_only());
  Response r = http(port, "POST", "/api/start", "preset=harta&device=0");
  EXPECT_EQ(r.status, 409);
  const std::string error = json_get_string(r.body, "error");
  EXPECT_EQ(error.rfind("cannot create the run file " + scratch.file("data/runs/"), 0), 0u) << r.body;
  EXPECT_NE(error.find(": Read-only file system"), std::string::npos) << r.body;
  EXPECT_EQ(json_get_string(http(port, "GET", "/api/state").body, "status"), "idle");
  EXPECT_EQ(http(port, "GET", "/api/history").body, "[]");
}

// A second instance on a port in use (and a bad or foreign address) reports it and
// ends with 0 without probing; a termination signal ends the first with 0,
// stopping its run.
TEST(WebApp, ListenFailuresAndTermination) {
  TempDir dir;
  Tester first(dir.file("a"));
  const int port = first.port();
  ASSERT_GT(port, 0);

  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--port", std::to_string(port)},
       "orvel-gpu: port " + std::to_string(port) + " is busy - opening http://localhost:" + std::to_string(port) +
           "/\n"},
      {{"--port", "0", "--bind", "localhost"}, "orvel-gpu: bad bind address localhost - opening http://localhost:0/\n"},
      // An address this machine does not have (only bound, never sent to).
      {{"--port", "0", "--bind", "192.0.2.1"},
       "orvel-gpu: Cannot assign requested address - opening http://localhost:0/\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {ORVEL_GPU_EXE, "--no-browser", "--data", dir.file("b")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ProgramResult r = run_program(argv);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.output, c.message);
    EXPECT_FALSE(fs::exists(dir.file("b/runs")));  // no Runner was made
  }
  // Without --no-browser the page is opened all the same: another instance
  // is taken to serve it.
  const std::string bin = dir.file("bin");
  fs::create_directories(bin);
  write_file(bin + "/xdg-open", "#!/bin/sh\necho \"$@\" >> '" + dir.file("opened") + "'\n");
  fs::permissions(bin + "/xdg-open", fs::perms::owner_all);
  ProgramResult busy = run_program({ORVEL_GPU_EXE, "--port", std::to_string(port), "--data", dir.file("b")},
                                   {"PATH=" + bin + ":/usr/bin:/bin"});
  EXPECT_EQ(busy.exit_code, 0);
  const std::string url = "http://localhost:" + std::to_string(port) + "/";
  EXPECT_TRUE(eventually([&] { return read_test_file(dir.file("opened")) == url + "\n"; }))
      << read_test_file(dir.file("opened"));
  EXPECT_EQ(http(port, "GET", "/api/state").status, 200);  // the first one serves on

  ASSERT_EQ(http(port, "POST", "/api/start", "preset=lista&tests=c_stress").status, 200);
  ASSERT_TRUE(eventually(
      [&] { return http(port, "GET", "/api/state").body.find(R"("ev":"cpu_info")") != std::string::npos; }, 20000));
  first.signal(SIGTERM);
  EXPECT_EQ(first.wait_exit(), 0) << first.output();
  // The run was stopped and its summary written before the end.
  std::vector<std::string> runs;
  for (const auto& e : fs::directory_iterator(dir.file("a/runs"))) runs.push_back(e.path().string());
  ASSERT_EQ(runs.size(), 1u);
  std::vector<std::string> lines = split_lines(read_test_file(runs[0]));
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find(R"("verdict":"stopped","reason":"user")"), std::string::npos) << lines.back();

  // The port is free again at once for a new instance.
  Tester again(dir.file("a"), std::to_string(port));
  EXPECT_EQ(again.port(), port);
}

// Clients that leave before their answer, clients that never send, and
// many parallel requests: the process serves on, and its descriptors and
// threads come back to where they were.
TEST(WebApp, SurvivesClientsThatLeaveAndLeaksNothing) {
  TempDir dir;
  Tester t(dir.file("data"));
  const int port = t.port();
  ASSERT_GT(port, 0);
  const int pid = t.pid();
  const std::string fd_dir = "/proc/" + std::to_string(pid) + "/fd";
  // The idle counts, read once. The thread (and socket) of the request made
  // at start-up may still be on its way out, so the counts at the end are
  // held to at most these: a leak of the thousand connections below would
  // still show.
  const int base_fds = count_entries(fd_dir);
  const long base_threads = process_threads(pid);

  for (int i = 0; i < 40; ++i) {
    int fd = connect_loopback(port);
    ASSERT_GE(fd, 0);
    if (i % 4 != 0) {
      std::string req = std::string("GET ") + (i % 2 ? "/" : "/api/info") + " HTTP/1.1\r\nHost: localhost:" +
                        std::to_string(port) + "\r\n\r\n";
      ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    }
    if (i % 3 == 0) {
      linger l{1, 0};  // a reset instead of an orderly close
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    ::close(fd);
  }

  std::atomic<int> good{0}, bad{0};
  std::vector<std::thread> clients;
  const char* targets[] = {"/api/state?since=0", "/api/live", "/api/cores", "/api/history", "/", "/api/info"};
  for (int c = 0; c < 16; ++c) {
    clients.emplace_back([&, c] {
      for (int i = 0; i < 60; ++i) {
        Response r = http(port, "GET", targets[(c + i) % 6]);
        bool whole = r.status == 200 && r.headers["content-length"] == std::to_string(r.body.size());
        ++(whole ? good : bad);
      }
    });
  }
  for (auto& th : clients) th.join();
  EXPECT_EQ(good.load(), 16 * 60);
  EXPECT_EQ(bad.load(), 0);

  EXPECT_TRUE(eventually([&] { return count_entries(fd_dir) <= base_fds && process_threads(pid) <= base_threads; }))
      << count_entries(fd_dir) << " descriptors (" << base_fds << " before), " << process_threads(pid) << " threads ("
      << base_threads << " before)";
  EXPECT_EQ(http(port, "POST", "/api/quit").status, 200);
  EXPECT_EQ(t.wait_exit(), 0) << t.output();
}

}  // namespace

}  // namespace orvel::tester
