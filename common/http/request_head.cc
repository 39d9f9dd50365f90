/*
 * Cuts what has arrived of a request into method, target, lower-cased headers and the body bytes
 * so far, following the choices in HeadRules. find_head_end locates the blank line, and
 * parse_request_head uses it to decide whether to wait for more, answer 400, or parse. It then
 * cuts the request line, walks the header lines one CR LF at a time and, when the rules read a
 * body, checks Content-Length and keeps the bytes after the head.
 */
#include "common/http/request_head.h"

#include <string>

#include "common/base/num_parse.h"
#include "common/base/text.h"

namespace orvel {

namespace {

constexpr std::string_view kCrLf = "\r\n";

// False when the line cannot be cut by the rule.
bool parse_request_line(std::string_view line, RequestLineRule rule, HttpReq& req) {
  size_t first = line.find(' ');
  // With no space at all, kFirstAndLastSpace still succeeds and leaves req empty, while
  // kFirstAndSecondSpace drops the connection.
  if (first == std::string_view::npos) return rule == RequestLineRule::kFirstAndLastSpace;
  // With one space only, rfind returns `first`, so the check below passes the line on untouched.
  // "GET /a?b=1 HTTP/1.1" gives method GET, path /a and query b=1.
  size_t second = rule == RequestLineRule::kFirstAndLastSpace ? line.rfind(' ') : line.find(' ', first + 1);
  if (second == std::string_view::npos || second <= first) return rule == RequestLineRule::kFirstAndLastSpace;
  req.method = std::string(line.substr(0, first));
  std::string_view target = line.substr(first + 1, second - first - 1);
  size_t q = target.find('?');
  // With no '?', q is npos and the whole target becomes the path.
  req.path = std::string(target.substr(0, q));
  if (q != std::string_view::npos) req.query = std::string(target.substr(q + 1));
  return true;
}

std::string_view trimmed_value(std::string_view value, HeaderValueTrim trim) {
  const char* white = trim == HeaderValueTrim::kLeadingSpaces ? " " : " \t\r\n";
  size_t skip = value.find_first_not_of(white);
  // A value made only of white characters becomes empty.
  if (skip == std::string_view::npos) return {};
  value.remove_prefix(skip);
  // A non-white character exists after the prefix was removed, so find_last_not_of cannot return
  // npos here.
  if (trim == HeaderValueTrim::kWhiteBothEnds) value = value.substr(0, value.find_last_not_of(white) + 1);
  return value;
}

}  // namespace

size_t find_head_end(std::string_view received, size_t from) {
  size_t at = received.find("\r\n\r\n", from);
  return at == std::string_view::npos ? at : at + 4;
}

HeadParse parse_request_head(std::string_view received, const HeadRules& rules) {
  HeadParse out;
  size_t end = find_head_end(received);
  std::string_view head;
  if (end != std::string_view::npos) {
    // Stops before the final CR LF CR LF, so the last header line carries no CR LF and ends the
    // loop with eol at npos.
    head = received.substr(0, end - 4);
  } else if (received.size() <= rules.max_head_bytes) {
    out.status = HeadStatus::kNeedMore;
    return out;
  } else if (rules.oversized_head_is_bad) {
    out.status = HeadStatus::kBad;
    return out;
  } else {
    // An oversized head is kept whole, its cut-off last line included; because end is npos, no
    // body is read below.
    head = received;
  }
  HttpReq& req = out.request;

  size_t eol = head.find(kCrLf);
  if (!parse_request_line(head.substr(0, eol), rules.request_line, req)) {
    out.status = HeadStatus::kDrop;
    return out;
  }
  while (eol != std::string_view::npos) {
    size_t start = eol + 2;
    eol = head.find(kCrLf, start);
    std::string_view line = head.substr(start, eol == std::string_view::npos ? eol : eol - start);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string value(trimmed_value(line.substr(colon + 1), rules.value_trim));
    std::string name = lower_ascii(line.substr(0, colon));
    if (rules.repeated_header == RepeatedHeader::kLastWins)
      req.headers[std::move(name)] = std::move(value);
    else
      req.headers.try_emplace(std::move(name), std::move(value));
  }

  if (rules.read_body && end != std::string_view::npos) {
    auto cl = req.headers.find("content-length");
    if (cl != req.headers.end()) {
      uint32_t length = parse_u32(cl->second.c_str());
      if (length > rules.max_body_bytes) {
        out.status = HeadStatus::kBad;
        return out;
      }
      out.content_length = length;
    }
    // This may be shorter than content_length; the server reads the rest.
    req.body = std::string(received.substr(end));
  }
  out.status = HeadStatus::kComplete;
  return out;
}

}  // namespace orvel
