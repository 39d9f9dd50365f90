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

}  // namespace
}  // namespace orvel
