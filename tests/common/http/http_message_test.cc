/*
 * Checks the exact bytes format_response writes and the reason phrases it uses. The status line
 * comes first, then Content-Type, Content-Length and a fixed block of headers, then the handler's
 * own headers.
 */
#include "common/http/http_message.h"

#include <gtest/gtest.h>

#include <string>

namespace orvel {
namespace {

TEST(HttpMessageFormat, ResponseBytes) {
  // A default HttpResp answers 200 with a JSON content type.
  HttpResp resp;
  resp.body = "{\"ok\":true}";
  // The output lists these by name, Content-Disposition before X-Zeta, not in the order given.
  resp.headers = {{"X-Zeta", "z"}, {"Content-Disposition", "attachment; filename=\"r.json\""}};
  const std::string fixed =
      "Connection: close\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n"
      "Referrer-Policy: no-referrer\r\nX-Frame-Options: DENY\r\n";
  // Content-Length 11 is the byte count of the body {"ok":true}.
  const std::string head =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: 11\r\n" + fixed +
      "Content-Disposition: attachment; filename=\"r.json\"\r\nX-Zeta: z\r\n\r\n";
  EXPECT_EQ(format_response(resp, false), head + resp.body);
  EXPECT_EQ(format_response(resp, true), head);  // HEAD: same length, no body

  // A status without its own phrase gets "Error", and an empty body gives Content-Length 0.
  HttpResp odd;
  odd.status = 418;
  odd.content_type = "text/plain";
  EXPECT_EQ(format_response(odd, false),
            "HTTP/1.1 418 Error\r\nContent-Type: text/plain\r\nContent-Length: 0\r\n" + fixed + "\r\n");

  struct {
    int status;
    const char* reason;
  } reasons[] = {{200, "OK"},         {204, "No Content"},         {400, "Bad Request"}, {403, "Forbidden"},
                 {404, "Not Found"},  {405, "Method Not Allowed"}, {409, "Conflict"},    {500, "Error"},
                 {502, "Bad Gateway"},
                 {0, "Error"},        {-1, "Error"}};
  // 500, 0, -1 and any code missing from the table all map to "Error".
  for (const auto& r : reasons) EXPECT_STREQ(reason_phrase(r.status), r.reason) << r.status;
}

}  // namespace
}  // namespace orvel
