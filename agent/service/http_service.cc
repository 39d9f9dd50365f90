#include "agent/service/http_service.h"

#include <algorithm>
#include <optional>

#include "agent/agent_version.h"
#include "agent/core/agent_files.h"
#include "agent/core/event_log.h"
#include "agent/peers/peer_proxy.h"
#include "agent/service/alert_routes.h"
#include "agent/service/cpu_cores.h"
#include "agent/service/dashboard_assets.h"
#include "agent/service/platform_texts.h"
#include "agent/service/request_params.h"
#include "common/base/text.h"
#include "common/http/url.h"
#include "common/json/json_writer.h"
#include "common/page_policy.h"

namespace orvel::agent {
namespace {

constexpr char kJson[] = "application/json";

HttpResp answer(int status, const char* content_type, std::string body) {
  HttpResp r;
  r.status = status;
  r.content_type = content_type;
  r.body = std::move(body);
  return r;
}

HttpResp refuse(int status, const char* text) { return answer(status, "text/plain", text); }

HttpResp not_found() { return refuse(404, "not found"); }

// {"ok":<error empty>,"error":"<error>"}
HttpResp action(const std::string& error) {
  JsonWriter w;
  w.begin_object().kv("ok", error.empty()).kv("error", error).end();
  return answer(200, kJson, w.take());
}

HttpResp done() { return answer(200, kJson, "{\"ok\":true}"); }

// Four dot-separated decimal parts of 0 to 255, no leading zeros: what
// inet_pton accepts as an IPv4 address.
bool is_dotted_ipv4(std::string_view s) {
  int parts = 0;
  size_t i = 0;
  while (true) {
    size_t start = i;
    int value = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - start < 3) value = value * 10 + (s[i++] - '0');
    size_t len = i - start;
    if (len == 0 || value > 255 || (len > 1 && s[start] == '0')) return false;
    ++parts;
    if (i == s.size()) return parts == 4;
    if (s[i] != '.' || parts == 4) return false;
    ++i;
  }
}

HttpResp peers_answer(const Config& config) {
  JsonWriter w;
  w.begin_array();
  w.begin_object()
      .kv("name", config.name.empty() ? std::string("Acest PC") : config.name)
      .kv("url", "")
      .kv("self", true)
      .kv("version", kAgentVersion)
      .end();
  for (const Peer& p : config.peers) w.begin_object().kv("name", p.name).kv("url", p.url).kv("self", false).end();
  w.end();
  return answer(200, kJson, w.take());
}

// The first check that refuses the request, or nothing.
std::optional<HttpResp> refusal(const HttpReq& req, const ServiceContext& ctx) {
  auto header = [&](const char* name) -> std::string {
    auto it = req.headers.find(name);
    return it == req.headers.end() ? std::string() : it->second;
  };
  const std::string host = header("host");
  if (!host_allowed(host, ctx.computer_names, ctx.config->allow_host)) return refuse(403, "forbidden host");
  // POSTs must carry a custom header, which makes a browser ask first; the
  // asking is refused here, so no other site can POST.
  if (req.method == "OPTIONS") return refuse(403, "cross-origin requests are not allowed");
  if (req.method != "GET" && req.method != "POST") return not_found();
  if (req.method == "POST") {
    if (header("x-orvel").empty()) return refuse(403, "missing X-Orvel header");
    const std::string origin = header("origin");
    if (!origin.empty() && origin != "http://" + host && origin != "https://" + host)
      return refuse(403, "cross-origin request blocked");
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string> computer_names_for(std::string_view host_name) {
  std::vector<std::string> names;
  std::string full = lower_ascii(host_name);
  if (full.empty()) return names;
  names.push_back(full);
  size_t dot = full.find('.');
  if (dot != std::string::npos && dot > 0) names.push_back(full.substr(0, dot));
  return names;
}

bool host_allowed(std::string_view host, const std::vector<std::string>& computer_names,
                  const std::vector<std::string>& allow_host) {
  // No Host comes only from a non-browser client; a bracketed IPv6 literal
  // cannot reach this IPv4 listener from a browser.
  if (host.empty() || host[0] == '[') return true;
  size_t colon = host.rfind(':');
  std::string name = lower_ascii(colon == std::string_view::npos ? host : host.substr(0, colon));
  if (is_dotted_ipv4(name) || name == "localhost") return true;
  if (name.size() > 10 && name.ends_with(".localhost")) return true;
  for (const std::string& c : computer_names)
    if (name == c || name == c + ".local" || name == c + ".lan") return true;
  for (const std::string& a : allow_host)
    if (name == lower_ascii(a)) return true;
  return false;
}

HttpServerOptions agent_server_options() {
  HttpServerOptions o;
  o.max_connections = 32;
  o.accept_poll_ms = 500;
  o.recv_chunk_bytes = 4096;
  o.head.max_head_bytes = 16383;
  o.head.oversized_head_is_bad = false;  // answered with what was read
  o.head.read_body = false;
  o.head.request_line = RequestLineRule::kFirstAndSecondSpace;
  o.head.repeated_header = RepeatedHeader::kFirstWins;
  o.head.value_trim = HeaderValueTrim::kWhiteBothEnds;
  o.recv_idle_ms = 2000;
  // The 2 s per read alone would let a client that sends a byte every
  // 1.9 s hold a slot for hours; 32 of them would lock the dashboard out.
  o.head_deadline_ms = 5000;
  o.request_deadline_ms = 5000;
  o.send_deadline_ms = 10000;
  // A POST may carry a body that is never read; closing with it unread
  // would reset the connection before the client has read the answer.
  o.linger_ms = 250;
  o.drain_ms = 500;
  // Idle or slow connections must not lock the dashboard out: when every
  // slot is taken, a newcomer takes the slot of the oldest connection still
  // waiting for its request, once that one has had its grace.
  o.evict_slowest_request = true;
  // Nor clients that ask for a large answer (a peer's report, proxied) and
  // never read it: once no request is being read, a newcomer takes the slot
  // of the answer that has made no progress for longest, after two seconds
  // without a piece taken.
  o.send_stall_ms = 2000;
  // Newcomers wait their turn in the backlog meanwhile; a short one would
  // drop the dashboard's connection attempt among those of clients that
  // reconnect at once, for a second at a time.
  o.listen_backlog = 512;
  return o;
}

HttpResp handle_agent_request(const HttpReq& req, const ServiceContext& ctx) {
  if (std::optional<HttpResp> refused = refusal(req, ctx)) return *refused;

  const bool post = req.method == "POST";
  const std::string& path = req.path;
  const Config& config = *ctx.config;

  if (path.rfind("/peer/", 0) == 0) {
    const std::string target = req.query.empty() ? path : path + "?" + req.query;
    std::shared_ptr<ProxiedBody> body;
    switch (proxy_peer_request(req.method, target, config.peers, ctx.proxy_slots, &body)) {
      case ProxyOutcome::kAnswered: {
        // Streamed from the answer itself, which holds its place until sent.
        HttpResp r = answer(200, kJson, "");
        r.body_source = std::move(body);
        return r;
      }
      case ProxyOutcome::kPeerOffline:
        return refuse(502, "peer offline");
      case ProxyOutcome::kNotFound:
        break;
    }
    return not_found();
  }
  if (path == "/manifest.json") {
    return answer(200, "application/manifest+json", std::string(kDashboardManifestJson, kDashboardManifestJsonSize));
  }
  if (path == "/icon.svg") return answer(200, "image/svg+xml", std::string(kDashboardIconSvg, kDashboardIconSvgSize));
  if (path == "/" || path == "/index.html") {
    if (!config.web_dir.empty()) {
      std::string page;
      if (read_agent_file(config.web_dir + "/index.html", kMaxPageFileBytes, &page) && !page.empty()) return answer(200, "text/html; charset=utf-8", std::move(page));
    }
    // The built-in page loads nothing from elsewhere; a page of the user's
    // own in web_dir may, so only this one carries the policy.
    HttpResp r = answer(200, "text/html; charset=utf-8", std::string(kDashboardPageHtml, kDashboardPageHtmlSize));
    r.headers["Content-Security-Policy"] = kPageCsp;
    return r;
  }
  if (path == "/api/metrics") {
    // Only the full report keeps the sampler's detailed passes going.
    if (!is_lite_request(req.query)) ctx.state->mark_full_request(steady_seconds(ctx.clock->now()));
    return answer(200, kJson, ctx.state->report_copy());
  }
  if (path == "/api/history") return answer(200, kJson, ctx.state->history_json(parse_history_last(req.query)));
  if (path == "/api/events") return answer(200, kJson, ctx.events->read_json(ctx.clock->wall_s()));
  if (ctx.tester) {
    TesterBridge& tester = *ctx.tester;
    if (path == "/api/gpucores") return answer(200, kJson, tester.cores_json());
    if (path == "/api/gpucores/reset" && post) {
      const std::string refusal = tester.reset_cores(parse_reset_device(req.query));
      if (refusal.empty()) return done();
      // As the tester answers the same failure.
      JsonWriter w;
      w.begin_object().kv("error", refusal).end();
      return answer(409, kJson, w.take());
    }
    if (path == "/api/gputest/state") return answer(200, kJson, tester.state_json(query_value_first_match(req.query, "since")));
    if (path == "/api/gputest/info") return answer(200, kJson, tester.info_json(wants_tester_start(req.query, post)));
    if (path == "/api/gputest/start" && post)
      return action(tester.start_plan(query_value_first_match(req.query, "preset"), query_value_first_match(req.query, "tests")));
    if (path == "/api/gputest/stop" && post) {
      tester.stop_plan();
      return done();
    }
  }
  if (path == "/api/cpucores") return answer(200, kJson, cpu_cores_json(ctx.roots));
  if (path == "/api/cpu/block" && post) return action(kCpuBlockUnavailable);
  if (path == "/api/alerts")
    return answer(200, kJson, alerts_json(*ctx.alerts, ctx.guard->load(), config.guard.alert_keep_days));
  if (path == "/api/alerts.txt") return answer(200, "text/plain; charset=utf-8", alerts_text(*ctx.alerts));
  if (path == "/api/alerts/ack" && post) {
    ctx.alerts->ack(parse_ack_target(req.query));
    return done();
  }
  if (path == "/api/limits" && post) {
    Guard* guard = ctx.guard->load();
    if (!guard) return refuse(404, "no guard");
    return answer(200, kJson, limits_action_json(*guard, parse_limits_action(req.query)));
  }
  if (path == "/api/resume" && post) {
    resume_guard(ctx.guard->load());
    return done();
  }
  if (path == "/api/peers") return peers_answer(config);
  if (path == "/favicon.ico") return answer(204, "text/plain", "");
  return not_found();
}

}  // namespace orvel::agent
