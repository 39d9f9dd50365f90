#include "tester/http/web_app.h"

#include <cstdio>
#include <memory>

#include "common/http/http_server.h"
#include "common/wall_clock.h"
#include "platform/exit_now.h"
#include "platform/process.h"
#include "tester/runner/runner.h"
#include "tester/tester_version.h"
#include "tester/http/web_api.h"

namespace orvel::tester {

namespace {

// How long the end waits for requests still inside the handler before the
// Runner they use is destroyed. A re-probe may take longer; the process
// then ends without destroying it.
constexpr int kHandlerDrainMs = 5000;

constexpr double kIdleExitSeconds = 900;

// The API's view of the Runner.
class RunnerBackend : public TesterBackend {
 public:
  explicit RunnerBackend(Runner& r) : r_(r) {}
  std::string info_json(bool refresh) override { return r_.info_json(refresh); }
  std::string live_json() override { return r_.live_json(); }
  std::string state_json(uint64_t since) override { return r_.state_json(since); }
  std::string history_json() override { return r_.history_json(); }
  std::string cores_json() override { return r_.cores_json(); }
  std::shared_ptr<HttpBodySource> open_report(const std::string& id) override { return r_.open_report(id); }
  std::string start(const std::string& preset, int device, double stop_temp, const std::string& tests) override {
    return r_.start(preset, device, stop_temp, tests);
  }
  void stop() override { r_.stop(); }
  std::string reset_cores(const std::string& dev) override { return r_.reset_cores(dev); }

 private:
  Runner& r_;
};

std::string page_url(int port) { return "http://localhost:" + std::to_string(port) + "/"; }

}  // namespace

HttpServerOptions tester_server_options() {
  HttpServerOptions o;  // the connection, head and body limits are the tester's
  // A client that stops reading would otherwise hold its thread, and the
  // run file it asked for, for ever. A report of a long run goes over
  // loopback in well under a second.
  o.send_deadline_ms = 30000;
  // The page and the agent send the request line in their first packet; a
  // client that trickles it keeps a slot for seconds, not the 15 s a head
  // may take.
  o.request_line_deadline_ms = 3000;
  // Many slow senders must not lock the page out: a new connection takes
  // the slot of the oldest connection, in the order of accepting, still
  // reading its request.
  o.evict_slowest_request = true;
  // Nor clients that ask for a large answer and never read it: once no
  // request is being read, a newcomer takes the slot of the answer that has
  // made no progress for longest, after two seconds without a byte taken.
  o.send_stall_ms = 2000;
  // Connections beyond the slots wait their turn in the backlog; a short one
  // drops the page's connection attempt while it is full, for a second at
  // a time.
  o.listen_backlog = 512;
  return o;
}

bool server_should_stop(bool quit, bool browser_opened, bool run_active, double now, double last_request) {
  if (quit) return true;
  return browser_opened && !run_active && now - last_request > kIdleExitSeconds;
}

void WebApp::end_at_once() {
  std::lock_guard<std::mutex> lk(runner_lock_);
  if (runner_ != nullptr) runner_->end_at_once();
}

int WebApp::run() {
  const bool open_browser = options_.open_browser;
  HttpServer server(tester_server_options());
  std::string error;
  if (!server.listen(options_.bind, options_.port, error)) {
    // Most likely another instance serves the page already.
    const std::string url = page_url(options_.port);
    std::fprintf(stderr, "orvel-gpu: %s - opening %s\n", error.c_str(), url.c_str());
    if (open_browser) open_url(url);
    return 0;
  }
  // The real port: --port 0 binds a free one.
  const int port = server.port();
  const std::string url = page_url(port);
  std::printf("%s\n\nOrvel GPU: %s  (Ctrl+C to quit)\n", kTesterBanner, url.c_str());
  std::fflush(stdout);

  // Probes now; connections wait in the listen backlog meanwhile.
  auto runner = std::make_unique<Runner>(self_exe_path(), data_dir_);
  {
    std::lock_guard<std::mutex> lk(runner_lock_);
    runner_ = runner.get();
  }
  RunnerBackend backend(*runner);
  WebApi api;
  api.port = std::to_string(port);
  api.bind_address = options_.bind;
  api.data_dir = data_dir_;
  api.backend = &backend;
  api.quit = &quit_requested_;
  api.last_request = &last_request_time_;

  last_request_time_.store(wall_seconds());
  if (open_browser) open_url(url);
  Runner* r = runner.get();
  server.serve([&api](const HttpReq& req) { return handle_request(api, req); },
               [this, open_browser, r] {
                 return server_should_stop(quit_requested_.load() != 0, open_browser, r->is_running(),
                                           wall_seconds(), last_request_time_.load());
               });

  runner->stop();
  // No handler call starts any more; wait for those under way, then stop
  // again in case one of them started a run meanwhile.
  const bool handlers_done = server.wait_handlers(kHandlerDrainMs);
  runner->stop();
  runner->join();
  {
    std::lock_guard<std::mutex> lk(runner_lock_);
    runner_ = nullptr;
  }
  if (!handlers_done) {
    // A request still uses the Runner: end without destroying it (the run
    // and its worker are over).
    std::fflush(stdout);
    exit_now(0);
  }
  runner.reset();
  return 0;
}

}  // namespace orvel::tester
