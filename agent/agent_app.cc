#include "agent/agent_app.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

#include "agent/agent_version.h"
#include "agent/alerts/alert_store.h"
#include "agent/alerts/guard.h"
#include "agent/alerts/guard_config.h"
#include "agent/config.h"
#include "agent/core/agent_clock.h"
#include "agent/core/agent_files.h"
#include "agent/core/event_log.h"
#include "agent/core/stop_signal.h"
#include "agent/metrics_pass.h"
#include "agent/peer_alert.h"
#include "agent/peers/peer_poller.h"
#include "agent/sampling/published_state.h"
#include "agent/sampling/sample_loop.h"
#include "agent/service/http_service.h"
#include "agent/tester_bridge.h"
#include "platform/exit_now.h"
#include "platform/heap_trim.h"
#include "platform/host_name.h"
#include "platform/quit_signals.h"
#include "platform/tcp_client.h"

namespace orvel::agent {
namespace {

// A name in `bind` may take the resolver this long.
constexpr int kBindLookupTimeoutMs = 10000;
// At the stop, requests still being answered get this long before the
// process ends without waiting for them.
constexpr int kStopDrainMs = 10000;

// Where the signal thread delivers a stop. The signal it points to is never
// destroyed, so a signal that arrives while the agent is ending finds it
// still there. The callback runs on the signal thread, not in a handler, so
// request_stop() may take its mutex.
std::atomic<StopSignal*> g_stop_target{nullptr};

void on_quit_signal(int, int) {
  if (StopSignal* stop = g_stop_target.load()) stop->request_stop();
}

void print_lines(FILE* to, const std::vector<std::string>& lines) {
  for (const std::string& line : lines) std::fputs(line.c_str(), to);
}

std::string dotted(uint32_t address_be) {
  unsigned char b[4];
  std::memcpy(b, &address_be, 4);
  return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." + std::to_string(b[3]);
}

// The listening socket, or the error text after "orveld: bind/listen: ".
bool open_listener(const Config& config, HttpServer* server, std::string* error) {
  if (config.port < 0 || config.port > 65535) {
    *error = "port " + std::to_string(config.port) + " is out of range";
    return false;
  }
  // A name is resolved, never taken as "every interface": "localhost" must
  // not expose the agent to the network.
  Ipv4Endpoint endpoint;
  if (!resolve_ipv4(config.bind, static_cast<uint16_t>(config.port), kBindLookupTimeoutMs, &endpoint)) {
    *error = config.bind + ": name does not resolve to an IPv4 address";
    return false;
  }
  return server->listen(dotted(endpoint.address_be), config.port, *error);
}

}  // namespace

int run_agent(const std::vector<std::string>& args) {
  Config config;
  const EarlyArgs early = scan_early_args(args, default_config_path());
  if (early.version) {
    std::printf("%s\n%s\n", kAgentProductLine, kAgentBetaNotice);
    return 0;
  }
  if (early.help) {
    std::fputs(agent_usage_text(early.config_path).c_str(), stdout);
    return 0;
  }
  if (!early.unknown_option.empty()) {
    std::fprintf(stderr, "orveld: unknown option %s\n%s", early.unknown_option.c_str(),
                 agent_usage_text(early.config_path).c_str());
    return 2;
  }
  print_lines(stderr, apply_config_file(early.config_path, &config));
  if (apply_command_line(args, &config)) return run_once_mode(config);

  // Answers proxied from peers and the tester can be megabytes: their memory
  // must go back once they are freed.
  keep_heap_thresholds_fixed();
  if (config.state_dir.empty()) config.state_dir = default_state_dir();
  std::error_code ignored;
  std::filesystem::create_directories(config.state_dir, ignored);

  // Before any other thread exists (the bind look-up starts one): threads
  // inherit the blocked signals, so only the signal thread receives them.
  static StopSignal* const stop = new StopSignal;
  g_stop_target.store(stop);
  if (!start_quit_signal_thread(on_quit_signal)) {
    std::fputs("orveld: cannot start the signal thread\n", stderr);
    return 1;
  }

  // The socket comes before any state file is read or written, so a second
  // agent started on a busy port leaves the first one's files alone.
  HttpServer server(agent_server_options());
  std::string error;
  if (!open_listener(config, &server, &error)) {
    std::fprintf(stderr, "orveld: bind/listen: %s\n", error.c_str());
    return 1;
  }
  std::fprintf(stderr, "%s\norveld: listening on %s:%d\n", kAgentProductLine, config.bind.c_str(), server.port());

  // Every thread of the agent reads time from this one clock.
  AgentClock& clock = system_agent_clock();
  PublishedState state;

  // config.guard stays the configuration file's limits (what a reset
  // returns to); the dashboard's saved changes apply on top of a copy.
  // Never deleted: the problem reports may write to it up to the process's
  // end.
  EventLog* const events = new EventLog(state_file_path(config.state_dir, kEventsFile));
  set_problem_log(*events, clock);
  AlertStore alert_store(clock);
  alert_store.load(state_file_path(config.state_dir, kAlertsFile), config.guard.alert_keep_days);
  GuardConfig current_limits = config.guard;
  read_limits_conf(limits_conf_path(config.state_dir), &current_limits);
  Guard guard(current_limits, config.guard, alert_store, config.state_dir, *events,
              config.name.empty() ? host_name() : config.name, clock);
  guard.start_hook();
  std::atomic<Guard*> running_guard{&guard};
  TesterBridge tester(clock);

  ServiceContext ctx;
  ctx.config = &config;
  ctx.state = &state;
  ctx.alerts = &alert_store;
  ctx.events = events;
  ctx.tester = &tester;
  ctx.guard = &running_guard;
  ctx.computer_names = computer_names_for(host_name());
  ctx.clock = &clock;

  std::thread sampler, peers;
  try {
    sampler = std::thread([&] {
      std::unique_ptr<SamplingPass> pass = make_metrics_pass(config, *events, running_guard, clock);
      sample_loop(state, *stop, config.interval_ms, *pass, clock);
    });
    peers = std::thread([&] {
      StorePeerAlerts peer_alerts(alert_store);
      PeerPollHooks hooks;
      hooks.fetch = fetch_peer_alerts;
      hooks.notify_on = [&] { return notifications_on(running_guard.load(), config.guard); };
      hooks.alerts = &peer_alerts;
      peer_poll_loop(config.peers, hooks, *stop, clock);
    });
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "orveld: cannot start a thread: %s\n", e.what());
    stop->request_stop();
    if (sampler.joinable()) sampler.join();
    return 1;
  }

  server.serve([&ctx](const HttpReq& req) { return handle_agent_request(req, ctx); },
               [] { return !stop->keep_running(); });
  sampler.join();
  peers.join();
  guard.resume_hook(kResumeAtShutdown);
  running_guard.store(nullptr);
  // The guard, the store and the rest that the connection threads use live
  // on this stack: a request still being answered after the bound keeps
  // them, and the process ends here without destroying anything.
  if (!server.wait_handlers(kStopDrainMs)) {
    std::fflush(stderr);
    exit_now(0);
  }
  return 0;
}

}  // namespace orvel::agent
