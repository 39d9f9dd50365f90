#include "common/json/json_shorten.h"

#include <gtest/gtest.h>

#include <string>

#include "common/json/flat_json.h"
#include "common/json/json_check.h"

namespace orvel {
namespace {

std::string repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(JsonShorten, KeepsOneValueMembersAndCutsTexts) {
  const std::string big_msg = repeat("x", 1 << 20);
  struct Case {
    std::string object;
    std::string want;
  } cases[] = {
      // Short enough: unchanged, whatever it holds.
      {R"({"a":[1,2],"b":{"c":{"d":1}}})", R"({"a":[1,2],"b":{"c":{"d":1}}})"},
      // A crash record with a long message: every member, the message cut.
      {R"({"t":5.000000,"src":"run","run":"r","sm":3,"kind":"crash","n":0,"test":"T","msg":")" + big_msg +
           R"(","capped":true})",
       R"({"t":5.000000,"src":"run","run":"r","sm":3,"kind":"crash","n":0,"test":"T","msg":")" +
           repeat("x", kShortenedTextBytes) + "\xE2\x80\xA6\"," + R"("capped":true})"},
      // Arrays and objects two levels down are left out; a spaced object
      // comes back without its spaces.
      {R"({ "t" : 1 , "r" : { "kind" : "ram" , "list" : [)" + repeat("1,", 3000) + R"(1], "o":{"p":1}, "e": 2 }})",
       R"({"t":1,"r":{"kind":"ram","e":2}})"},
      // Texts cut at a whole character or escape.
      {R"({"m":")" + repeat("ș", 3000) + R"("})", R"({"m":")" + repeat("ș", 128) + "\xE2\x80\xA6\"}"},
      {R"({"m":"a)" + repeat("\\u0041", 3000) + R"("})", R"({"m":"a)" + repeat("\\u0041", 42) + "\xE2\x80\xA6\"}"},
      // Names or numbers too long for a member of their own.
      {"{\"" + repeat("k", 65) + "\":1,\"n\":" + repeat("9", 65) + ",\"x\":\"" + big_msg + "\"}",
       "{\"x\":\"" + repeat("x", kShortenedTextBytes) + "\xE2\x80\xA6\"}"},
      {"not json " + big_msg, "{}"},
  };
  for (const Case& c : cases) {
    const std::string got = shorten_json_object(c.object, 4096);
    EXPECT_EQ(got, c.want) << c.object.substr(0, 100);
    EXPECT_TRUE(is_json_object(got)) << got.substr(0, 200);
  }
}

// Past the budget: the members named first stay, the others fill what is
// left, and the whole stays within it.
TEST(JsonShorten, NamedMembersComeFirstWithinTheBudget) {
  std::string object = "{";
  for (int i = 0; i < 100; ++i) object += "\"x" + std::to_string(i) + "\":\"" + repeat("y", 300) + "\",";
  object += R"("kind":"mismatch","r":{"path":"/mnt","z":1},"n":7})";
  const std::string got = shorten_json_object(object, 4096, {"kind", "n", "r", "path"});
  EXPECT_TRUE(is_json_object(got)) << got;
  EXPECT_LE(got.size(), 4096u);
  EXPECT_EQ(got.rfind(R"({"kind":"mismatch","r":{"path":"/mnt","z":1},"n":7,"x0":")", 0), 0u) << got.substr(0, 200);
  // As many others as fit: 268 bytes each after the 50 of the named ones.
  EXPECT_EQ(json_get_string(got, "x14"), repeat("y", 256) + "\xE2\x80\xA6");
  EXPECT_EQ(json_get_string(got, "x15"), "");
}

}  // namespace
}  // namespace orvel
