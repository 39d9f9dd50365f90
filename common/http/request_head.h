// Parsing what a server has received of one request: the request line, the
// header lines and the start of the body. The two programs read heads by
// different rules (how the request line is cut, which of a repeated header
// counts, how values are trimmed, whether a body is read at all); HeadRules
// names each choice. The defaults are the tester's rules.
#pragma once

#include <cstddef>
#include <string_view>

#include "common/http/http_message.h"

namespace orvel {

enum class RequestLineRule {
  // The target lies between the line's first and last space, so the version
  // after the last space is not checked. Fewer than two spaces leave method,
  // path and query empty; the request still goes to the handler.
  kFirstAndLastSpace,
  // The target lies between the first and the second space. Fewer than two
  // spaces: the connection is closed without an answer.
  kFirstAndSecondSpace,
};

enum class RepeatedHeader { kLastWins, kFirstWins };

enum class HeaderValueTrim {
  kLeadingSpaces,   // only blanks after the colon go; tabs and trailing blanks stay
  kWhiteBothEnds,   // blanks, tabs, CR and LF go from both ends
};

struct HeadRules {
  // Reading stops once more than this has arrived without a blank line.
  size_t max_head_bytes = 65535;
  // Such a head is answered 400 (true) or parsed as it is, its last
  // incomplete line included (false).
  bool oversized_head_is_bad = true;
  // false: Content-Length is ignored and the body stays empty.
  bool read_body = true;
  // A larger Content-Length is answered 400.
  size_t max_body_bytes = 1048576;
  RequestLineRule request_line = RequestLineRule::kFirstAndLastSpace;
  RepeatedHeader repeated_header = RepeatedHeader::kLastWins;
  HeaderValueTrim value_trim = HeaderValueTrim::kLeadingSpaces;
};

enum class HeadStatus {
  kComplete,  // the head is whole (or taken as it is): hand it on
  kNeedMore,  // no blank line yet, and more may be read
  kBad,       // head too large, or Content-Length over the limit: answer 400
  kDrop,      // close without an answer
};

struct HeadParse {
  HeadStatus status = HeadStatus::kNeedMore;
  HttpReq request;            // when complete: method, path, query, headers and the body bytes received so far
  size_t content_length = 0;  // when complete and the rules read a body
};

// Position just past the first CR LF CR LF at or after `from`, or npos.
size_t find_head_end(std::string_view received, size_t from = 0);

// Parses what has been received of one request so far. Header names are
// lower-cased byte by byte but not trimmed; a header line without ':' is
// skipped. Content-Length is read like strtoul (no digits give 0).
HeadParse parse_request_head(std::string_view received, const HeadRules& rules = HeadRules{});

}  // namespace orvel
