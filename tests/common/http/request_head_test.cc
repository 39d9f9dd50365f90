#include "common/http/request_head.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace orvel {
namespace {

HttpReq parsed(const std::string& bytes) {
  HeadParse p = parse_request_head(bytes);
  EXPECT_EQ(p.status, HeadStatus::kComplete) << bytes;
  return p.request;
}

TEST(RequestHead, RequestLineTable) {
  struct Case {
    const char* line;
    const char* method;
    const char* path;
    const char* query;
  } cases[] = {
      {"GET /api/state?since=5 HTTP/1.1", "GET", "/api/state", "since=5"},
      {"GET /a?b=1?c HTTP/1.1", "GET", "/a", "b=1?c"},  // the second '?' stays in the query
      {"GET /a b HTTP/1.1", "GET", "/a b", ""},         // first and last space bound the target
      {"get /x HTTP/1.0", "get", "/x", ""},             // case kept
      {"GET /? junk", "GET", "/", ""},                  // version not checked
      {"GET /only-one-space", "", "", ""},
      {"GARBAGE", "", "", ""},
      {"", "", "", ""},
  };
  for (const Case& c : cases) {
    HttpReq r = parsed(std::string(c.line) + "\r\nHost: h\r\n\r\n");
    EXPECT_EQ(r.method, c.method) << c.line;
    EXPECT_EQ(r.path, c.path) << c.line;
    EXPECT_EQ(r.query, c.query) << c.line;
    EXPECT_EQ(r.headers["host"], "h") << c.line;
  }
}

TEST(RequestHead, HeaderNamesAndValues) {
  HttpReq r = parsed(
      "GET / HTTP/1.1\r\n"
      "HOST:   127.0.0.1:7880\r\n"
      "X-Tab:\tv \r\n"
      "no colon here\r\n"
      "Spaced Name : x\r\n"
      "Host: second\r\n"
      "Empty:\r\n"
      "\r\n");
  std::map<std::string, std::string> want = {
      {"host", "second"},  // the later of two wins
      {"x-tab", "\tv "},   // only leading spaces go
      {"spaced name ", "x"},
      {"empty", ""},
  };
  EXPECT_EQ(r.headers, want);
  EXPECT_EQ(parsed("GET / HTTP/1.1\r\nHost:   x\r\n\r\n").headers["host"], "x");
}

TEST(RequestHead, CompletenessSizeLimitsAndBody) {
  EXPECT_EQ(parse_request_head("").status, HeadStatus::kNeedMore);
  EXPECT_EQ(parse_request_head("GET / HTTP/1.1\r\nHost: x\r\n\r").status, HeadStatus::kNeedMore);
  EXPECT_EQ(parse_request_head(std::string(HeadRules{}.max_head_bytes, 'a')).status, HeadStatus::kNeedMore);
  EXPECT_EQ(parse_request_head(std::string(HeadRules{}.max_head_bytes + 1, 'a')).status, HeadStatus::kBad);
  // A blank line anywhere in what was read completes the head, even past the limit.
  EXPECT_EQ(parse_request_head("GET / HTTP/1.1\r\nX: " + std::string(70000, 'a') + "\r\n\r\n").status,
            HeadStatus::kComplete);

  struct Case {
    const char* header;
    HeadStatus status;
    size_t length;
  } cases[] = {
      {"", HeadStatus::kComplete, 0},
      {"Content-Length: 12\r\n", HeadStatus::kComplete, 12},
      {"content-length:  +7\r\n", HeadStatus::kComplete, 7},
      {"Content-Length: abc\r\n", HeadStatus::kComplete, 0},
      {"Content-Length: 5x\r\n", HeadStatus::kComplete, 5},
      {"Content-Length: 1048576\r\n", HeadStatus::kComplete, 1048576},
      {"Content-Length: 1048577\r\n", HeadStatus::kBad, 0},
      {"Content-Length: -1\r\n", HeadStatus::kBad, 0},  // wraps to the largest value
      {"Content-Length: 99999999999999999999\r\n", HeadStatus::kBad, 0},
  };
  for (const Case& c : cases) {
    HeadParse p = parse_request_head(std::string("POST /x HTTP/1.1\r\n") + c.header + "\r\nbody-and-more");
    EXPECT_EQ(p.status, c.status) << c.header;
    EXPECT_EQ(p.content_length, c.length) << c.header;
    if (p.status == HeadStatus::kComplete) {
      EXPECT_EQ(p.request.body, "body-and-more") << c.header;
    }
  }
}

// The agent's rules: the target ends at the second space, the first of a
// repeated header counts, values lose white space at both ends, no body is
// read and a head past the limit is taken as it is.
TEST(RequestHead, OtherRulesFirstHeaderWinsNoBody) {
  HeadRules rules;
  rules.max_head_bytes = 16383;
  rules.oversized_head_is_bad = false;
  rules.read_body = false;
  rules.request_line = RequestLineRule::kFirstAndSecondSpace;
  rules.repeated_header = RepeatedHeader::kFirstWins;
  rules.value_trim = HeaderValueTrim::kWhiteBothEnds;

  struct Case {
    const char* line;
    HeadStatus status;
    const char* method;
    const char* path;
    const char* query;
  } lines[] = {
      {"GET /api/history?last=90 HTTP/1.1", HeadStatus::kComplete, "GET", "/api/history", "last=90"},
      {"GET /a b HTTP/1.1", HeadStatus::kComplete, "GET", "/a", ""},
      {"GET  HTTP/1.1", HeadStatus::kComplete, "GET", "", ""},
      {"GET /only-one-space", HeadStatus::kDrop, "", "", ""},
      {"GARBAGE", HeadStatus::kDrop, "", "", ""},
      {"", HeadStatus::kDrop, "", "", ""},
  };
  for (const Case& c : lines) {
    HeadParse p = parse_request_head(std::string(c.line) + "\r\nHost: h\r\n\r\n", rules);
    EXPECT_EQ(p.status, c.status) << c.line;
    EXPECT_EQ(p.request.method, c.method) << c.line;
    EXPECT_EQ(p.request.path, c.path) << c.line;
    EXPECT_EQ(p.request.query, c.query) << c.line;
  }

  HeadParse p = parse_request_head(
      "POST /api/resume HTTP/1.1\r\nHOST:\t 127.0.0.1:7878 \t\r\nHost: evil.example\r\nContent-Length: 99999999\r\n"
      "X-Orvel:\r\n\r\nbody",
      rules);
  ASSERT_EQ(p.status, HeadStatus::kComplete);
  EXPECT_EQ(p.request.headers["host"], "127.0.0.1:7878");
  EXPECT_EQ(p.request.headers["x-orvel"], "");
  EXPECT_EQ(p.request.body, "");
  EXPECT_EQ(p.content_length, 0u);

  // No blank line: wait while under the limit, past it take every line, the
  // cut last one included.
  std::string partial = "GET / HTTP/1.1\r\nX-A: 1\r\nX-Long: ";
  EXPECT_EQ(parse_request_head(partial, rules).status, HeadStatus::kNeedMore);
  p = parse_request_head(partial + std::string(17000, 'a'), rules);
  ASSERT_EQ(p.status, HeadStatus::kComplete);
  EXPECT_EQ(p.request.headers["x-a"], "1");
  EXPECT_EQ(p.request.headers["x-long"], std::string(17000, 'a'));
}

TEST(RequestHead, HeadEndSearchResumes) {
  std::string s = "GET / HTTP/1.1\r\n\r";
  EXPECT_EQ(find_head_end(s), std::string::npos);
  s += "\nrest";
  EXPECT_EQ(find_head_end(s, 14), 18u);  // resuming three bytes back still finds it
  EXPECT_EQ(find_head_end(s, 16), std::string::npos);
}

}  // namespace
}  // namespace orvel
