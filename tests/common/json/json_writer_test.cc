/*
 * Exercises JsonWriter, a chained builder that puts commas between siblings and a colon after each
 * key, and closes the innermost open container on end(). Values come from integers, doubles, text,
 * or raw() pre-formatted JSON, which takes the same comma position as any other value. Doubles are
 * printed with at most two decimals and non-finite ones as null. Text goes through the same
 * escaping and UTF-8 repair as json_quote and sanitize_utf8, whose results the tests compare
 * against the writer's.
 */
#include "common/json/json_writer.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>

#include "common/base/text.h"

namespace orvel {

TEST(JsonWriter, EmptyContainers) {
  JsonWriter w;
  w.begin_array().begin_object().end().begin_array().end().end();
  EXPECT_EQ(w.str(), "[{},[]]");
}

TEST(JsonWriter, CommasKeysAndNesting) {
  JsonWriter w;
  // -0.0 is written as plain 0, with no sign.
  w.begin_object().kv("n", 7).kv("s", "x").key("a").begin_array().value(1.5).value(-0.0).end();
  w.key("o").begin_object().end().end();
  EXPECT_EQ(w.str(), "{\"n\":7,\"s\":\"x\",\"a\":[1.5,0],\"o\":{}}");
}

TEST(JsonWriter, RawValuesTakeTheCommasOfAnyValue) {
  JsonWriter inner;
  inner.begin_object().kv("a", 1).end();
  JsonWriter w;
  w.begin_object().key("flag").raw("true").kv("k", 1);
  w.key("list").begin_array().raw(inner.str()).raw("[]").value(2.5).raw("null").end();
  w.key("obj").raw(inner.str()).key("n").raw("7").end();
  EXPECT_EQ(w.str(), R"({"flag":true,"k":1,"list":[{"a":1},[],2.5,null],"obj":{"a":1},"n":7})");

  JsonWriter top;  // top-level values are not separated
  top.raw("1");
  EXPECT_EQ(top.str(), "1");
}

TEST(JsonWriter, StringValuesInArraysAndTakeResets) {
  JsonWriter w;
  w.begin_array().value("a").value(std::string("b")).value(std::string_view("c")).end();
  // take() hands back the text and leaves the writer empty, so the same writer can build a second
  // document.
  EXPECT_EQ(w.take(), R"(["a","b","c"])");
  EXPECT_EQ(w.str(), "");
  w.begin_array().value(1.0).end();
  EXPECT_EQ(w.take(), "[1]");
}

// There are at most two decimals and no trailing zeros. The exact binary 0.125 gives 0.12, so an
// exact half goes to the even digit. 2.675 is stored just below its decimal and gives 2.67, and
// 0.004 and -0.001 both give 0 with no sign.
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
    EXPECT_EQ(a.str(), c.text) << c.v;
    EXPECT_EQ(b.str(), std::string("{\"x\":") + c.text + "}") << c.v;
  }
  JsonWriter big;
  big.value(std::numeric_limits<double>::max());
  EXPECT_EQ(big.str().size(), 309u);  // all digits, no exponent, no overflow
}

TEST(JsonWriter, Escapes) {
  JsonWriter w;
  w.begin_object().kv("q\"\\\t\r\n\x01", "\x1b\b\f/\x7f\xc4\x83").end();
  EXPECT_EQ(w.str(), "{\"q\\\"\\\\\\t\\r\\n\\u0001\":\"\\u001b\\u0008\\u000c/\x7f\xc4\x83\"}");
  EXPECT_EQ(json_quote(""), "\"\"");
}

// Names from the system may hold any bytes; the output must stay UTF-8.
// Each malformed part (the longest start of a character that breaks off)
// becomes one U+FFFD; well-formed characters around it are kept.
TEST(JsonWriter, BytesThatAreNotUtf8BecomeReplacementCharacters) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    const char* what;
    std::string in, out;
  } cases[] = {
      {"latin-1 name", "b\xe9sh", "b" + r + "sh"},
      {"well-formed 2, 3 and 4 bytes", "\xC4\x83\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC4\x83\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"edges U+0080 U+07FF U+E000 U+10FFFF", "\xC2\x80\xDF\xBF\xEE\x80\x80\xF4\x8F\xBF\xBF",
       "\xC2\x80\xDF\xBF\xEE\x80\x80\xF4\x8F\xBF\xBF"},
      {"overlong slash, 2 bytes", "\xC0\xAF", r + r},
      {"overlong, C1 lead", "\xC1\xBF", r + r},
      {"overlong, 3 bytes", "\xE0\x80\xAF", r + r + r},
      {"overlong, 4 bytes", "\xF0\x80\x80\xAF", r + r + r + r},
      {"surrogate D800", "\xED\xA0\x80", r + r + r},
      {"surrogate DFFF", "\xED\xBF\xBF", r + r + r},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
      {"bytes above F4", "\xF5\xF8\xFE\xFF", r + r + r + r},
      {"lone continuation bytes", "a\x80\xBF" "b", "a" + r + r + "b"},
      {"2-byte cut at the end", "x\xC4", "x" + r},
      {"3-byte cut at the end", "x\xE2\x82", "x" + r},
      {"4-byte cut at the end", "x\xF0\x9F\x98", "x" + r},
      {"cut before ASCII", "\xE2\x82" "a\xC4", r + "a" + r},
      {"cut before a whole character", "\xF0\x9F\xC4\x83", r + "\xC4\x83"},
  };
  // Every case goes through all four paths, so quoting, writer keys, writer values and
  // sanitize_utf8 must agree on one repair rule, and the result must pass is_valid_utf8.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(json_quote(c.in), "\"" + c.out + "\"");
    JsonWriter w;
    w.begin_object().kv(c.in, c.in).end();
    EXPECT_EQ(w.str(), "{\"" + c.out + "\":\"" + c.out + "\"}");
    EXPECT_EQ(sanitize_utf8(c.in), c.out);
    EXPECT_TRUE(is_valid_utf8(c.out));
  }
}

TEST(JsonWriter, TextWithNulIsWrittenWhole) {
  const std::string with_nul("a\0b", 3);
  EXPECT_EQ(json_quote(with_nul), R"("a\u0000b")");
  JsonWriter w;
  w.begin_object().kv(with_nul, with_nul).key("v").begin_array().value(with_nul).end().end();
  EXPECT_EQ(w.str(), R"({"a\u0000b":"a\u0000b","v":["a\u0000b"]})");
}

// The integer overloads print the whole range exactly, including LLONG_MIN, whose magnitude does
// not fit in a long long.
TEST(JsonWriter, IntegerLimits) {
  JsonWriter w;
  w.begin_object()
      .kv("u", UINT32_MAX)
      .kv("i", -1)
      .kv("ull", static_cast<unsigned long long>(UINT64_MAX))
      .key("ll")
      .value(static_cast<long long>(LLONG_MIN))
      .end();
  EXPECT_EQ(w.str(),
            "{\"u\":4294967295,\"i\":-1,\"ull\":18446744073709551615,"
            "\"ll\":-9223372036854775808}");
}

}  // namespace orvel
