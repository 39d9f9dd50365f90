#include "common/http/url.h"

#include <gtest/gtest.h>

#include <string>

namespace orvel {
namespace {

TEST(Url, UrlDecodeTable) {
  struct {
    std::string in, out;
  } cases[] = {
      {"a+b%41%zz%4", "a bA%zz%4"},
      {"%4a%4A", "JJ"},
      {"%00x", std::string("\0x", 2)},
      {"%", "%"},
      {"%%41", "%A"},
      {"%2", "%2"},
      {"100%", "100%"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(url_decode(c.in), c.out) << c.in;
}

TEST(Url, QueryParamTable) {
  struct {
    const char* query;
    const char* name;
    std::string value;
  } cases[] = {
      {"x=1&since=12&since=13", "since", "12"},  // first match wins
      {"since", "since", ""},                    // bare name
      {"since&since=4", "since", ""},
      {"sin%63e=3", "since", "3"},  // the name is decoded before comparing
      {"=5", "", "5"},
      {"=5", "since", ""},
      {"a=1&&b=x+y%21", "b", "x y!"},
      {"a=1=2", "a", "1=2"},
      {"", "since", ""},
      {"", "", ""},
      {"since=", "since", ""},
      {"Since=1", "since", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(query_param(c.query, c.name), c.value) << c.query << " / " << c.name;
}

TEST(Url, UrlDecodeLenient) {
  EXPECT_EQ(url_decode_lenient("pause+gpu+temp"), "pause gpu temp");
  EXPECT_EQ(url_decode_lenient("%2085"), " 85");
  EXPECT_EQ(url_decode_lenient("%C8%98"), "\xC8\x98");
  EXPECT_EQ(url_decode_lenient("a%2"), "a%2");    // fewer than two characters follow
  EXPECT_EQ(url_decode_lenient("%zz1"), std::string("\0" "1", 2));  // nothing read: byte 0
  EXPECT_EQ(url_decode_lenient("%4"), "%4");
  EXPECT_EQ(url_decode_lenient("100%"), "100%");
}

TEST(Url, QueryValueFirstMatchTable) {
  struct Case {
    const char* query;
    const char* name;
    std::string value;
  } cases[] = {
      {"", "id", ""},
      {"id=5", "id", "5"},
      {"a=1&id=5&id=6", "id", "5"},
      {"xid=7&id=5", "id", "7"},  // inside a longer name
      {"id=a+b", "id", "a+b"},
      {"id=%41%2c", "id", "A,"},
      {"id=%4G", "id", std::string("\x04")},
      {"id=%GG", "id", std::string(1, '\0')},
      {"id=%4", "id", "%4"},
      {"id=x%", "id", "x%"},
      {"id=", "id", ""},
      {"id", "id", ""},
  };
  for (const Case& tc : cases) EXPECT_EQ(query_value_first_match(tc.query, tc.name), tc.value) << tc.query;
}

}  // namespace
}  // namespace orvel
