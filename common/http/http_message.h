// One HTTP/1.1 request and one response as plain values, and the bytes of a
// response. Both programs' servers hand these between their socket loop
// (common/http/http_server.h) and their request handler.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace orvel {

struct HttpReq {
  std::string method;  // as sent, case kept
  std::string path;    // target up to the first '?', not decoded
  std::string query;   // target after the first '?', not decoded
  std::string body;    // bytes after the head's blank line, as received
  std::map<std::string, std::string> headers;  // lower-case name -> value (which of a repeated name: HeadRules)
};

// A body read piece by piece while it is sent, for answers too large to be
// built in memory (a run file). Its length is fixed before the first byte
// goes out. Used by one connection thread at a time.
class HttpBodySource {
 public:
  virtual ~HttpBodySource() = default;
  // The length announced in Content-Length.
  virtual uint64_t size() const = 0;
  // Up to `n` bytes of the body from `offset` into `buf`: the count, or 0
  // or less when the body cannot go on (the answer then ends short of its
  // Content-Length, which tells the client it is incomplete).
  virtual long long read(uint64_t offset, char* buf, size_t n) = 0;
};

struct HttpResp {
  int32_t status = 200;
  std::string content_type = "application/json; charset=utf-8";
  std::string body;
  std::map<std::string, std::string> headers;  // extra headers, written in name order
  // When set, the body is streamed from here and `body` is not sent.
  std::shared_ptr<HttpBodySource> body_source;
};

// "OK", "Not Found", "Bad Gateway" ... for the statuses the servers use,
// "Error" otherwise.
const char* reason_phrase(int status);

// The response bytes: status line, Content-Type, Content-Length, the fixed
// headers (close, no-store, nosniff, no-referrer, no framing), the extra
// headers, a blank line and the body. An answer to HEAD leaves the body out
// while Content-Length still gives its length. With a body source only the
// head is formatted (Content-Length from the source); the server streams
// the rest.
std::string format_response(const HttpResp& resp, bool is_head);

}  // namespace orvel
