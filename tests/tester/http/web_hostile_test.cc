// The tester's server, with its own limits and deadlines, under clients that
// misbehave on purpose (on loopback): clients that never read a large
// report, and many connections that trickle their request heads.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include <unistd.h>

#include "common/http/http_server.h"
#include "tester/data/run_store.h"
#include "tester/http/web_api.h"
#include "tester/http/web_app.h"
#include "tests/support/hostile_clients.h"
#include "tests/support/eventually.h"
#include "tests/support/test_support.h"

namespace orvel::tester {

namespace {

using namespace std::chrono_literals;

// The API over real run files and fixed answers elsewhere.
struct RunsBackend : TesterBackend {
  std::string runs_dir;
  std::string info_json(bool) override { return "{}"; }
  std::string live_json() override { return "[]"; }
  std::string state_json(uint64_t) override { return "{}"; }
  std::string history_json() override { return tester::history_json(runs_dir); }
  std::string cores_json() override { return "{}"; }
  std::shared_ptr<HttpBodySource> open_report(const std::string& id) override {
    return tester::open_report(runs_dir, id);
  }
  std::string start(const std::string&, int, double, const std::string&) override { return "no"; }
  void stop() override {}
  std::string reset_cores(const std::string&) override { return ""; }
};

class TesterServer {
 public:
  TesterServer(const std::string& runs_dir, HttpServerOptions options) : server_(std::move(options)) {
    backend_.runs_dir = runs_dir;
    std::string err;
    EXPECT_TRUE(server_.listen("127.0.0.1", 0, err)) << err;
    api_.port = std::to_string(server_.port());
    api_.bind_address = "127.0.0.1";
    api_.backend = &backend_;
    api_.quit = &quit_;
    api_.last_request = &last_;
    thread_ = std::thread([this] {
      server_.serve([this](const HttpReq& r) { return handle_request(api_, r); }, [this] { return stop_.load(); });
    });
  }
  ~TesterServer() {
    stop_ = true;
    thread_.join();
    EXPECT_TRUE(server_.wait_connections(20000));
  }
  int port() const { return server_.port(); }
  std::string host() const { return "localhost:" + api_.port; }

 private:
  HttpServer server_;
  RunsBackend backend_;
  WebApi api_;
  std::atomic<int> quit_{0};
  std::atomic<double> last_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace

// 70 clients that ask for an 8 MiB report and never read: the report is
// streamed, so memory stays flat, and every slot comes free at the send
// deadline while those clients still hang on.
TEST(WebHostile, ClientsThatNeverReadAReportHoldNeitherMemoryNorSlots) {
  TempDir dir;
  std::string report;
  while (report.size() < (8u << 20)) report += "{\"n\":1,\"s\":0,\"t\":1.00,\"d\":{\"ev\":\"log\",\"text\":\"x\"}}\n";
  write_file(dir.file("20260101-000000.jsonl"), report);
  HttpServerOptions o = tester_server_options();
  EXPECT_GT(o.send_deadline_ms, 0);
  o.send_deadline_ms = 2000;  // the tester's own is longer; the rule is the same
  settle_thread_count();
  const int pid = static_cast<int>(::getpid());
  const long threads0 = process_threads(pid), rss0 = process_rss_kb(pid);
  TesterServer server(dir.path(), o);
  {
    NonReadingClients clients(server.port(), 70,
                              "GET /api/report?id=20260101-000000 HTTP/1.1\r\nHost: " + server.host() + "\r\n\r\n");
    ASSERT_EQ(clients.connected(), 70);
    long peak_rss = 0;
    long peak_threads = 0;
    const bool freed = eventually(
        [&] {
          peak_rss = std::max(peak_rss, process_rss_kb(pid));
          const long threads = process_threads(pid);
          peak_threads = std::max(peak_threads, threads);
          // Many at once (the listen backlog lets them in in waves), then none
          // but the serving thread.
          return peak_threads > threads0 + 30 && threads <= threads0 + 1;
        },
        15000);
    EXPECT_TRUE(freed) << "threads: " << threads0 << " idle, peak " << peak_threads;
    // Held whole, 65 copies of the report would be over 500 MiB.
    EXPECT_LT(peak_rss - rss0, 150 * 1024) << "kB resident: " << rss0 << " idle, peak " << peak_rss;
    EXPECT_TRUE(fetch_whole(server.port(), "/", server.host(), 5000)) << "the page while they hang on";
  }
}

// 200 connections that send their heads one byte a second and reconnect
// when dropped: the page is still served at least 9 times in 10.
TEST(WebHostile, PageStaysReachableWhileManyClientsTrickleTheirHeads) {
  TempDir dir;
  TesterServer server(dir.path(), tester_server_options());
  int tried = 0, served = 0;
  {
    SlowHeadClients attack(server.port(), 200, 1000);
    // Once the server drops trickling clients, the attack holds every slot.
    ASSERT_TRUE(eventually([&] { return attack.drops() > 0; }));
    for (; tried < 20; ++tried) {
      served += fetch_whole(server.port(), "/", server.host(), 5000);
      std::this_thread::sleep_for(200ms);
    }
    EXPECT_GT(attack.drops(), 0);
  }
  EXPECT_GE(served * 10, tried * 9) << served << " of " << tried;
}

}  // namespace orvel::tester
