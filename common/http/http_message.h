// One HTTP/1.1 request and one response as plain values, and the bytes of a
// response. Both programs' servers hand these between their socket loop
// (common/http/http_server.h) and their request handler.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace orvel {

struct HttpReq {
  std::string method;  // as sent, case kept
  std::string path;    // target up to the first '?', not decoded
  std::string query;   // target after the first '?', not decoded
  std::string body;    // bytes after the head's blank line, as received
  std::map<std::string, std::string> headers;  // lower-case name -> value (which of a repeated name: HeadRules)
};

struct HttpResp {
  int32_t status = 200;
  std::string content_type = "application/json; charset=utf-8";
  std::string body;
  std::map<std::string, std::string> headers;  // extra headers, written in name order
};

// "OK", "Not Found", "Bad Gateway" ... for the statuses the servers use,
// "Error" otherwise.
const char* reason_phrase(int status);

// The response bytes: status line, Content-Type, Content-Length, the fixed
// headers (close, no-store, nosniff, no-referrer, no framing), the extra
// headers, a blank line and the body. An answer to HEAD leaves the body out
// while Content-Length still gives its length.
std::string format_response(const HttpResp& resp, bool is_head);

}  // namespace orvel
