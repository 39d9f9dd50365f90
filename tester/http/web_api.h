// The web app's request handler: guards every request against other sites
// (Host check, the custom header on POST), records the time of the last
// accepted request, serves the page and icon, and maps the API routes onto
// the tester's state.
//
// Called from many connection threads at once; it holds no lock of its own
// and reaches the state only through the backend's calls.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "common/http/http_message.h"
#include "common/page_policy.h"

namespace orvel::tester {

// What the API reaches of the tester: the Runner in the program, a recording
// stand-in in tests.
class TesterBackend {
 public:
  virtual ~TesterBackend() = default;
  virtual std::string info_json(bool refresh) = 0;
  virtual std::string live_json() = 0;
  virtual std::string state_json(uint64_t since) = 0;
  virtual std::string history_json() = 0;
  virtual std::string cores_json() = 0;
  // The run file of report `id` as a streamed body; null for an id that is
  // not 1-40 digits and '-', or a run file that cannot be read.
  virtual std::shared_ptr<HttpBodySource> open_report(const std::string& id) = 0;
  // "" when the run started, else the refusal text.
  virtual std::string start(const std::string& preset, int device, double stop_temp, const std::string& tests) = 0;
  virtual void stop() = 0;
  // "" when done, else the refusal text.
  virtual std::string reset_cores(const std::string& dev) = 0;
};

// What the handler is bound to when the web app starts; nothing here changes
// while the server runs.
struct WebApi {
  std::string port;          // the listening port as decimal text
  std::string bind_address;  // the address the server listens on
  std::string data_dir;
  TesterBackend* backend = nullptr;
  std::atomic<int>* quit = nullptr;            // set to 1 by the quit route
  std::atomic<double>* last_request = nullptr;  // wall-clock seconds of the last accepted request
};

// An answer with a JSON body as given.
HttpResp json_response(std::string body, int status = 200);
// {"error":message} with that status.
HttpResp json_error_response(const std::string& message, int status);

HttpResp handle_request(const WebApi& api, const HttpReq& req);

}  // namespace orvel::tester
