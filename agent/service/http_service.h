// The request side of orveld's HTTP service: the checks every request
// passes (Host, method, X-Orvel and Origin on POST) and the route table of
// the agent's API. The socket loop is the shared HTTP server; this file
// turns one parsed request into one answer.
//
// Every answer carries "Connection: close"; no request body is ever read, so
// every parameter of every route, POST included, comes from the query.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "agent/alerts/alert_store.h"
#include "agent/alerts/guard.h"
#include "agent/config.h"
#include "agent/core/agent_clock.h"
#include "agent/core/event_log.h"
#include "agent/metrics/roots.h"
#include "agent/peers/peer_proxy.h"
#include "agent/sampling/published_state.h"
#include "agent/tester_bridge.h"
#include "common/http/http_server.h"

namespace orvel::agent {

// What the routes read. The pointers outlive every connection thread.
struct ServiceContext {
  const Config* config = nullptr;  // config->guard holds the configuration file's limits
  PublishedState* state = nullptr;  // the report, the history, the full-request mark
  AlertStore* alerts = nullptr;
  EventLog* events = nullptr;  // /api/events
  // The tester routes; null: they are not served.
  TesterBridge* tester = nullptr;
  // The running guard; null before it exists and once the agent is
  // stopping, and the routes then answer as having no guard.
  std::atomic<Guard*>* guard = nullptr;
  // This machine's names as the Host check accepts them, lower-cased: the
  // name gethostname gives and, when it holds dots, its first label.
  std::vector<std::string> computer_names;
  // Steady time marks full-report requests (in whole seconds); wall time
  // bounds the event log's window.
  AgentClock* clock = &system_agent_clock();
  Roots roots;  // where /sys is read for /api/cpucores
  // The places of the answers proxied from peers, shared by every request.
  std::shared_ptr<ProxySlots> proxy_slots = std::make_shared<ProxySlots>(kProxiedAnswersHeld);
};

// computer_names for a host name as gethostname returns it.
std::vector<std::string> computer_names_for(std::string_view host_name);

// The Host check. `host` is the header's trimmed value.
bool host_allowed(std::string_view host, const std::vector<std::string>& computer_names,
                  const std::vector<std::string>& allow_host);

// The agent's server limits: 32 connections, a 16 KiB head and no body, a
// 500 ms accept poll, 2 s per read with a total deadline for the head and
// for the answer.
HttpServerOptions agent_server_options();

// Answers one request: the checks in order, then the route.
HttpResp handle_agent_request(const HttpReq& req, const ServiceContext& ctx);

}  // namespace orvel::agent
