#include "agent/core/http_client.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/socket.h"
#include "tests/agent/loopback_server.h"

namespace orvel::agent {
namespace {

using OneShotServer = LoopbackServer;

TEST(HttpClientUrl, ParsesOnlyPlainHttp) {
  // Without a port the URL gets 80, and without a path "/". host_part keeps "host:port" as
  // written, and the target is kept verbatim, double slash and query included; an empty,
  // non-numeric or too large port fails.
  struct Case {
    const char* url;
    bool ok;
    const char* host_part;
    const char* host;
    int port;
    const char* target;
  } cases[] = {
      {"http://10.0.0.7:7878/api/alerts.txt", true, "10.0.0.7:7878", "10.0.0.7", 7878, "/api/alerts.txt"},
      {"http://pc.lan", true, "pc.lan", "pc.lan", 80, "/"},
      {"http://h:1//api/x?a=1", true, "h:1", "h", 1, "//api/x?a=1"},
      {"https://h/x", false, "", "", 0, ""},
      {"HTTP://h/x", false, "", "", 0, ""},
      {"h:80/x", false, "", "", 0, ""},
      {"http://:80/x", false, "", "", 0, ""},
      {"http://h:/x", false, "", "", 0, ""},
      {"http://h:99999/x", false, "", "", 0, ""},
      {"http://h:8o/x", false, "", "", 0, ""},
  };
  for (const auto& c : cases) {
    HttpUrl u;
    // A parse that fails ends the case here, so the other fields are never compared.
    ASSERT_EQ(parse_http_url(c.url, &u), c.ok) << c.url;
    if (!c.ok) continue;
    EXPECT_EQ(u.host_part, c.host_part) << c.url;
    EXPECT_EQ(u.host, c.host) << c.url;
    EXPECT_EQ(u.port, c.port) << c.url;
    EXPECT_EQ(u.target, c.target) << c.url;
  }
}

TEST(HttpClient, SendsTheExactRequestAndTakesTheRawBody) {
  {
    OneShotServer server(OneShotServer::Mode::kAnswer,
                         "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n5\twarn\tcald\n");
    // Seeded with "old" to show that a success replaces the output rather than appending to it.
    std::string out = "old";
    ASSERT_TRUE(http_request("GET", server.url("/api/alerts.txt"), &out, 2000));
    EXPECT_EQ(out, "5\twarn\tcald\n");
    // A GET sends Content-Length: 0 and no Content-Type, and the Host header names the loopback
    // address with the server's port.
    EXPECT_EQ(server.request(), "GET /api/alerts.txt HTTP/1.0\r\nHost: 127.0.0.1:" +
                                    std::to_string(server.port()) +
                                    "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  }
  {
    OneShotServer server(OneShotServer::Mode::kAnswer, "HTTP/1.0 200 OK\r\n\r\n{\"ok\":true}");
    std::string out;
    // The extra-headers argument begins with its own "\r\n", so it lands right after the fixed
    // X-Orvel: 1 header.
    ASSERT_TRUE(http_request("POST", server.url("/api/start"), &out, 2000, "\r\nX-Orvel-GPU: 1", "preset=rapid"));
    EXPECT_EQ(out, "{\"ok\":true}");
    // Content-Length 12 is the byte count of "preset=rapid", and the POST carries a form content
    // type.
    EXPECT_EQ(server.request(), "POST /api/start HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                                    "\r\nX-Orvel: 1\r\nX-Orvel-GPU: 1\r\nContent-Type: "
                                    "application/x-www-form-urlencoded\r\nContent-Length: 12\r\n"
                                    "Connection: close\r\n\r\npreset=rapid");
  }
}

// A non-success status fails even with a body. A head without its blank line, a cut status line, a
// close with no bytes, silence and a drip past the 300 ms budget all fail too.
TEST(HttpClient, FailuresLeaveTheOutputAlone) {
  struct Case {
    OneShotServer::Mode mode;
    const char* answer;
  } cases[] = {
      {OneShotServer::Mode::kAnswer, "HTTP/1.0 404 Not Found\r\n\r\nnot found"},
      {OneShotServer::Mode::kAnswer, "HTTP/1.0 200 OK\r\n"},  // no blank line
      {OneShotServer::Mode::kAnswer, "HTTP/1.0 20"},
      {OneShotServer::Mode::kCloseSilently, ""},
      {OneShotServer::Mode::kStaySilent, ""},
      {OneShotServer::Mode::kDrip, ""},  // never completes: the total deadline ends it
  };
  for (const auto& c : cases) {
    OneShotServer server(c.mode, c.answer);
    std::string out = "kept";
    EXPECT_FALSE(http_request("GET", server.url(), &out, 300)) << c.answer;
    EXPECT_EQ(out, "kept");
  }
  std::string out = "kept";
  // A refused connection, an https URL and a name that cannot resolve all fail and leave the
  // marker.
  EXPECT_FALSE(http_request("GET", "http://127.0.0.1:" + std::to_string(refused_port()) + "/", &out, 300));
  EXPECT_FALSE(http_request("GET", "https://127.0.0.1/", &out, 300));
  EXPECT_FALSE(http_request("GET", "http://no-such-host.invalid/", &out, 300));
  EXPECT_EQ(out, "kept");
}

TEST(HttpClient, AnAnswerCutOffOnTheWayIsAFailure) {
  // Content-Length is matched in any case with its value trimmed, so 41 announced against 40
  // received fails, while fewer announced than arrive still succeeds with every byte. A malformed
  // or repeated length fails. A chunked answer, named in any case and taking precedence over
  // Content-Length, must reach its zero-size chunk and the blank line after any trailers, yet the
  // body comes back with its chunk framing left in.
  const std::string forty(40, 'x');
  struct Case {
    std::string answer;  // the server closes after sending it
    bool ok;
    std::string body;
  } cases[] = {
      {"HTTP/1.0 200 OK\r\nContent-Length: 2044\r\n\r\n" + forty, false, ""},
      {"HTTP/1.0 200 OK\r\ncontent-LENGTH:  41 \r\n\r\n" + forty, false, ""},
      {"HTTP/1.0 200 OK\r\nContent-Length: 40\r\n\r\n" + forty, true, forty},
      {"HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\n" + forty, true, forty},  // raw, as received
      {"HTTP/1.0 200 OK\r\nContent-Length: 4x\r\n\r\nabcd", false, ""},
      {"HTTP/1.0 200 OK\r\nContent-Length: 4\r\nContent-Length: 5\r\n\r\nabcd", false, ""},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n", false, ""},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel", false, ""},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n0\r\n\r\n", false, ""},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 99\r\n\r\n5;x=1\r\nhello\r\n0\r\n\r\n",
       true, "5;x=1\r\nhello\r\n0\r\n\r\n"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n0\r\nX-T: 1\r\n\r\n", true, "0\r\nX-T: 1\r\n\r\n"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX-T: 1\r\n", false, ""},
  };
  for (const Case& c : cases) {
    OneShotServer server(OneShotServer::Mode::kAnswer, c.answer);
    std::string out = "kept";
    // A case passes only when both the result and the output match: the body on success, the
    // marker on failure.
    EXPECT_EQ(http_request("GET", server.url(), &out, 2000), c.ok) << c.answer;
    EXPECT_EQ(out, c.ok ? c.body : "kept") << c.answer;
  }
}

TEST(HttpClient, AnOversizedAnswerIsCutAtTheLimit) {
  // 9 MiB of body; the first answer below sends it with no Content-Length.
  const std::string big(9u << 20, 'a');
  {
    OneShotServer server(OneShotServer::Mode::kAnswer, "HTTP/1.0 200 OK\r\n\r\n" + big);
    std::string out;
    ASSERT_TRUE(http_request("GET", server.url(), &out, 5000));
    // 19 is the length of the head "HTTP/1.0 200 OK\r\n\r\n". The limit covers head plus body, and
    // reading goes in pieces of kReadPieceBytes, so the total can pass the limit by at most one
    // piece.
    EXPECT_GT(out.size() + 19, kMaxAnswerBytes);
    EXPECT_LE(out.size() + 19, kMaxAnswerBytes + kReadPieceBytes);
  }
  {
    // Its head names the whole length: what arrives under the limit is a part.
    OneShotServer server(OneShotServer::Mode::kAnswer,
                         "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(big.size()) + "\r\n\r\n" + big);
    std::string out = "kept";
    EXPECT_FALSE(http_request("GET", server.url(), &out, 5000));
    EXPECT_EQ(out, "kept");
  }
}

}  // namespace
}  // namespace orvel::agent
