// The web app mode of orvel-gpu: serves the tester's page and API until a
// quit request or the idle rule ends it.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <utility>

#include "common/http/http_server.h"

namespace orvel::tester {

class Runner;

// The tester's server limits and deadlines.
HttpServerOptions tester_server_options();

// The web app's stop rule: a quit request, or, when this process opened the
// browser, more than 900 s since the last request while no run is active.
bool server_should_stop(bool quit, bool browser_opened, bool run_active, double now, double last_request);

struct WebAppOptions {
  int port = 7880;  // 0: any free port
  std::string bind = "127.0.0.1";
  bool open_browser = true;
};

// The web app mode: listens, probes, serves the page and the API until a
// quit request or the idle rule ends it. Owns the values the stop rule reads.
// run() is called once, from the main thread; request_quit from any thread.
class WebApp {
 public:
  WebApp(WebAppOptions options, std::string data_dir)
      : options_(std::move(options)), data_dir_(std::move(data_dir)) {}
  WebApp(const WebApp&) = delete;
  WebApp& operator=(const WebApp&) = delete;

  // Serving ends at its next check (the quit signal's way in). Never undone.
  void request_quit() { quit_requested_.store(1); }

  // Serves until the stop rule says so; returns the exit code.
  int run();

  // Ends the Runner's work at once while there is one (Runner::end_at_once):
  // for a tester that must end at once. Any thread.
  void end_at_once();

 private:
  const WebAppOptions options_;
  const std::string data_dir_;
  // Set to 1 by request_quit and by the API's quit route; never cleared.
  std::atomic<int> quit_requested_{0};
  // Wall-clock Unix seconds of the last request that passed the API's checks.
  std::atomic<double> last_request_time_{0};
  std::mutex runner_lock_;     // guards runner_
  Runner* runner_ = nullptr;   // the Runner while run() keeps one
};

}  // namespace orvel::tester
