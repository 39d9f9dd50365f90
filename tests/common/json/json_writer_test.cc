#include "common/json/json_writer.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>

namespace orvel {

TEST(JsonWriter, EmptyContainers) {
  JsonWriter w;
  w.begin_array().begin_object().end().begin_array().end().end();
  EXPECT_EQ(w.out, "[{},[]]");
}

TEST(JsonWriter, CommasKeysAndNesting) {
  JsonWriter w;
  w.begin_object().kv("n", 7).kv("s", "x").key("a").begin_array().value(1.5).value(-0.0).end();
  w.key("o").begin_object().end().end();
  EXPECT_EQ(w.out, "{\"n\":7,\"s\":\"x\",\"a\":[1.5,0],\"o\":{}}");
}

TEST(JsonWriter, RawValueAfterCommaKeepsTheNextComma) {
  JsonWriter w;
  w.begin_object().key("flag").comma();
  w.out += "true";
  w.kv("k", 1).end();
  EXPECT_EQ(w.out, "{\"flag\":true,\"k\":1}");
}

TEST(JsonWriter, Doubles) {
  struct Case {
    double v;
    const char* text;
  } cases[] = {
      {3, "3"},       {2.5, "2.5"},     {3.14159, "3.14"}, {0.004, "0"},   {-0.001, "0"},
      {100, "100"},   {0.125, "0.12"},  {0.375, "0.38"},   {2.345, "2.35"}, {2.675, "2.67"},
      {-12.5, "-12.5"}, {1e20, "100000000000000000000"},
      {NAN, "null"},  {INFINITY, "null"}, {-INFINITY, "null"},
  };
  for (const auto& c : cases) {
    JsonWriter a, b;
    a.value(c.v);
    b.begin_object().kv("x", c.v).end();
    EXPECT_EQ(a.out, c.text) << c.v;
    EXPECT_EQ(b.out, std::string("{\"x\":") + c.text + "}") << c.v;
  }
  JsonWriter big;
  big.value(std::numeric_limits<double>::max());
  EXPECT_EQ(big.out.size(), 309u);  // all digits, no exponent, no overflow
}

TEST(JsonWriter, Escapes) {
  JsonWriter w;
  w.begin_object().kv("q\"\\\t\r\n\x01", "\x1b\b\f/\x7f\xc4\x83").end();
  EXPECT_EQ(w.out, "{\"q\\\"\\\\\\t\\r\\n\\u0001\":\"\\u001b\\u0008\\u000c/\x7f\xc4\x83\"}");
  EXPECT_EQ(json_quote(""), "\"\"");
  EXPECT_EQ(json_quote(std::string("a\0b", 3)), "\"a\"");  // up to the first NUL
}

TEST(JsonWriter, IntegerLimits) {
  JsonWriter w;
  w.begin_object()
      .kv("u", UINT32_MAX)
      .kv("i", -1)
      .kv("ull", static_cast<unsigned long long>(UINT64_MAX))
      .key("ll")
      .value(static_cast<long long>(LLONG_MIN))
      .end();
  EXPECT_EQ(w.out,
            "{\"u\":4294967295,\"i\":-1,\"ull\":18446744073709551615,"
            "\"ll\":-9223372036854775808}");
}

}  // namespace orvel
