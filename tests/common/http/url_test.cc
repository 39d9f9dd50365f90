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

// Both decoders share one escape rule: only '%' and two hex digits decode,
// any other '%' stays as written. They differ in '+' alone: url_decode makes
// it a blank, the raw query reader keeps it.
TEST(Url, EscapeRuleOfBothDecoders) {
  struct Case {
    std::string in, decoded, raw;
  } cases[] = {
      {"pause+gpu+temp", "pause gpu temp", "pause+gpu+temp"},
      {"%2085", " 85", " 85"},
      {"%C8%98", "\xC8\x98", "\xC8\x98"},
      {"%c8%9a", "\xC8\x9A", "\xC8\x9A"},
      {"a%2", "a%2", "a%2"},  // fewer than two characters follow
      {"%4", "%4", "%4"},
      {"100%", "100%", "100%"},
      {"%zz1", "%zz1", "%zz1"},
      {"%4z", "%4z", "%4z"},
      {"%z4", "%z4", "%z4"},
      {"% 4", "% 4", "% 4"},
      {"%+4", "% 4", "%+4"},
      {"%-4", "%-4", "%-4"},
      {"%0x4", "%0x4", "%0x4"},
      {"%%41", "%A", "%A"},
      {"%00", std::string(1, '\0'), std::string(1, '\0')},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(url_decode(c.in), c.decoded) << c.in;
    EXPECT_EQ(query_value_first_match("v=" + c.in, "v"), c.raw) << c.in;
  }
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
      {"id=%4G", "id", "%4G"},
      {"id=%GG", "id", "%GG"},
      {"id=%4", "id", "%4"},
      {"id=x%", "id", "x%"},
      {"id=", "id", ""},
      {"id", "id", ""},
  };
  for (const Case& tc : cases) EXPECT_EQ(query_value_first_match(tc.query, tc.name), tc.value) << tc.query;
}

}  // namespace
}  // namespace orvel
