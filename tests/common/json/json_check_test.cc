/*
 * Checks that is_json_object accepts one whole JSON object, with whitespace around it allowed. It
 * rejects any other top-level value, trailing text, and malformed keys, numbers, literals, escapes
 * or raw control characters inside strings.
 */
#include "common/json/json_check.h"

#include <gtest/gtest.h>

#include <string>

namespace orvel {

namespace {

TEST(JsonCheck, OneObjectOnly) {
  for (const char* good : {"{}", " {\"a\":[1,-2.5e+3,true,false,null,\"\\u00e9\\n\"]}\n", "{\"a\":{\"b\":{}}}",
                           "{\"\xc8\x9b\":0}"}) {
    EXPECT_TRUE(is_json_object(good)) << good;
  }
  for (const char* bad : {"", "[]", "\"x\"", "{", "{}}", "{}{}", "{\"a\"}", "{\"a\":}", "{\"a\":1,}",
                          "{\"a\":01}", "{\"a\":1.}", "{\"a\":.5}", "{\"a\":nul}", "{\"a\":\"\\x\"}",
                          "{\"a\":\"\\u12\"}", "{\"a\":\"tab\there\"}", "{a:1}", "{\"a\":1 \"b\":2}",
                          "{\"a\":NaN}", "{\"a\":-}", "{\"a\":1e}"}) {
    EXPECT_FALSE(is_json_object(bad)) << bad;
  }
  // Nesting depth is bounded. The object plus 60 arrays (61 levels) passes, while the object plus
  // 300 arrays (301 levels) fails.
  std::string deep(300, '[');
  EXPECT_FALSE(is_json_object("{\"a\":" + deep + std::string(300, ']') + "}"));
  EXPECT_TRUE(is_json_object("{\"a\":" + std::string(60, '[') + std::string(60, ']') + "}"));
}

}  // namespace

}  // namespace orvel
