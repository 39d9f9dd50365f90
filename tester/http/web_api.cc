#include "tester/http/web_api.h"

#include "common/api_header.h"
#include "common/base/num_parse.h"
#include "common/http/url.h"
#include "common/json/json_writer.h"
#include "common/wall_clock.h"
#include "tester/http/web_assets.h"

namespace orvel::tester {

namespace {

// Used by /api/start when the form's stop_temp field is missing or empty.
constexpr double kDefaultStopTemp = 87;

// Form fields are name=value pairs in the body, encoded like a query.
std::string form_field(const HttpReq& req, const char* name) { return query_param(req.body, name); }

std::string query_field(const HttpReq& req, const char* name) { return query_param(req.query, name); }

HttpResp ok_response() { return json_response("{\"ok\":true}"); }

HttpResp not_found() { return json_error_response("not found", 404); }

HttpResp fixed_content(const char* content_type, const char* data, size_t size) {
  HttpResp resp;
  resp.content_type = content_type;
  resp.body.assign(data, size);
  return resp;
}

HttpResp info_response(const WebApi& api, const HttpReq& req) {
  std::string text = api.backend->info_json(query_field(req, "refresh") == "1");
  std::string tail = "\"data_dir\":" + json_quote(api.data_dir) + "}";
  // Not an object: answer the part that is known.
  const bool is_object = !text.empty() && text.back() == '}';
  // Splices data_dir into the backend's object by dropping its closing brace: {"a":1} becomes
  // {"a":1,"data_dir":...}, {} becomes {"data_dir":...} with no comma, and text not ending in } is
  // replaced by {"data_dir":...} alone.
  std::string head = is_object ? text.substr(0, text.size() - 1) : std::string(1, '{');
  if (head != "{") head += ',';
  return json_response(head + tail);
}

HttpResp report_response(const WebApi& api, const HttpReq& req) {
  std::string id = query_field(req, "id");
  HttpResp resp;
  // Streamed: a report can be large, and many may be asked for at once.
  resp.body_source = api.backend->open_report(id);
  if (!resp.body_source) return not_found();
  resp.content_type = "application/x-ndjson; charset=utf-8";
  // The backend accepts only digits and '-' as an id, so it is safe in a
  // header value.
  if (query_field(req, "dl") == "1")
    resp.headers["Content-Disposition"] = "attachment; filename=\"orvel-gpu-" + id + ".jsonl\"";
  return resp;
}

HttpResp get_route(const WebApi& api, const HttpReq& req) {
  const std::string& p = req.path;
  if (p == "/" || p == "/index.html") {
    HttpResp resp = fixed_content("text/html; charset=utf-8", kTesterPageHtml, kTesterPageHtmlSize);
    resp.headers["Content-Security-Policy"] = kPageCsp;
    return resp;
  }
  if (p == "/icon.svg") return fixed_content("image/svg+xml", kTesterIconSvg, kTesterIconSvgSize);
  if (p == "/api/info") return info_response(api, req);
  if (p == "/api/live") return json_response(api.backend->live_json());
  // since is the first event index to return; state_body joins the events from there on.
  if (p == "/api/state") return json_response(api.backend->state_json(parse_digits_saturating(query_field(req, "since"))));
  if (p == "/api/history") return json_response(api.backend->history_json());
  if (p == "/api/cores") return json_response(api.backend->cores_json());
  if (p == "/api/report") return report_response(api, req);
  return not_found();
}

HttpResp post_route(const WebApi& api, const HttpReq& req) {
  const std::string& p = req.path;
  if (p == "/api/start") {
    std::string stop_temp = form_field(req, "stop_temp");
    // The device is read with parse_int and a non-empty stop_temp with parse_double; any refusal
    // text from the backend answers with 409.
    std::string refusal = api.backend->start(form_field(req, "preset"), parse_int(form_field(req, "device").c_str()),
                                             stop_temp.empty() ? kDefaultStopTemp : parse_double(stop_temp.c_str()),
                                             form_field(req, "tests"));
    return refusal.empty() ? ok_response() : json_error_response(refusal, 409);
  }
  if (p == "/api/stop") {
    api.backend->stop();
    return ok_response();
  }
  if (p == "/api/cores/reset") {
    std::string dev = form_field(req, "dev");
    // The device comes from the form body first, then the query, and defaults to "gpu" when both
    // are empty.
    if (dev.empty()) dev = query_field(req, "dev");
    if (dev.empty()) dev = "gpu";
    std::string refusal = api.backend->reset_cores(dev);
    return refusal.empty() ? ok_response() : json_error_response(refusal, 409);
  }
  if (p == "/api/quit") {
    api.backend->stop();
    // Stops any run, then sets the flag that server_should_stop reads, so serving ends at its next
    // check.
    api.quit->exchange(1);
    return ok_response();
  }
  return not_found();
}

bool host_allowed(const WebApi& api, const HttpReq& req) {
  auto it = req.headers.find("host");
  if (it == req.headers.end()) return false;
  const std::string& host = it->second;
  // Exact text match with the port included: a Host with no port, another port or any other name
  // is refused.
  return host == "localhost:" + api.port || host == "127.0.0.1:" + api.port ||
         host == api.bind_address + ":" + api.port;
}

bool api_header_present(const HttpReq& req) {
  auto it = req.headers.find("x-orvel-gpu");
  return it != req.headers.end() && it->second == kApiHeaderValue;
}

}  // namespace

HttpResp json_response(std::string body, int status) {
  HttpResp resp;
  resp.status = status;
  resp.body = std::move(body);
  return resp;
}

HttpResp json_error_response(const std::string& message, int status) {
  JsonWriter w;
  w.begin_object().kv("error", message).end();
  return json_response(w.take(), status);
}

HttpResp handle_request(const WebApi& api, const HttpReq& req) {
  // Both checks run before last_request is stamped, so refused requests never hold off the idle
  // exit.
  if (!host_allowed(api, req)) return json_error_response("bad host", 403);
  if (req.method == "POST" && !api_header_present(req)) return json_error_response("missing header", 403);
  api.last_request->exchange(wall_seconds());
  // HEAD takes the same routes as GET.
  if (req.method == "GET" || req.method == "HEAD") return get_route(api, req);
  if (req.method == "POST") return post_route(api, req);
  return json_error_response("method not allowed", 405);
}

}  // namespace orvel::tester
