// HTTP/1.1 requests and responses of the tester's server, as plain values,
// with the byte-level parsing and formatting kept apart from the sockets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

// Largest head (request line and header lines) read before giving up.
inline constexpr size_t kMaxHeadBytes = 65535;
// Largest Content-Length accepted.
inline constexpr size_t kMaxBodyBytes = 1048576;

struct HttpReq {
  std::string method;  // as sent, case kept
  std::string path;    // target up to the first '?', not decoded
  std::string query;   // target after the first '?', not decoded
  std::string body;    // bytes after the head's blank line, as received
  std::map<std::string, std::string> headers;  // lower-case name -> value; the last of a repeated name wins
};

struct HttpResp {
  int32_t status = 200;
  std::string content_type = "application/json; charset=utf-8";
  std::string body;
  std::map<std::string, std::string> headers;  // extra headers, written in name order
};

enum class HeadStatus {
  kComplete,  // the blank line ending the head was found
  kNeedMore,  // no blank line yet, and more may be read
  kBad,       // head too large, or Content-Length over the limit: answer 400
};

struct HeadParse {
  HeadStatus status = HeadStatus::kNeedMore;
  HttpReq request;            // when complete: method, path, query, headers and the body bytes received so far
  size_t content_length = 0;  // when complete
};

// Position just past the first CR LF CR LF at or after `from`, or npos.
size_t find_head_end(std::string_view received, size_t from = 0);

// Parses what has been received of one request so far. A request line
// without two distinct spaces leaves method, path and query empty; a header
// line without ':' is skipped; names are lower-cased but not trimmed, values
// lose leading spaces only (tabs and trailing spaces stay). Content-Length is read like strtoul (no digits
// gives 0).
HeadParse parse_request_head(std::string_view received);

// "OK", "Not Found" ... for the statuses the server uses, "Error" otherwise.
const char* reason_phrase(int status);

// The response bytes: status line, Content-Type, Content-Length, the fixed
// headers, the extra headers, a blank line and the body (left out for HEAD,
// while Content-Length still gives its length).
std::string format_response(const HttpResp& resp, bool is_head);

// '+' becomes a blank, "%XX" (two hex digits, either case) that byte; any
// other character, a malformed '%' included, stays. May yield NUL bytes.
std::string url_decode(std::string_view text);

// The decoded value of the first '&'-separated parameter of req.query whose
// decoded name equals `name` ("" for a bare name without '='); "" when none
// matches.
std::string query_param(const HttpReq& req, std::string_view name);
