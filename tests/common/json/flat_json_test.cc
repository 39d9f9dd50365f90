#include "common/json/flat_json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>

namespace orvel {

namespace {

TEST(FlatJson, FieldDecodesOnlyWholeUnicodeEscapes) {
  struct Case {
    const char* line;
    std::string want;
  } cases[] = {
      {R"({"k":"a\u0001b"})", std::string("a\x01" "b")},
      {R"({"k":"\u00e9\u001B"})", "\xe9\x1b"},  // the low byte, either case
      {R"({"k":"\u+001"})", "u+001"},          // no sign, no blank: kept as written
      {R"({"k":"\u 0a1"})", "u 0a1"},
      {R"({"k":"\u12zz"})", "u12zz"},
      {R"({"k":"\u12)", "u12"},  // too short: a torn line
      {R"({"k":"q\"\\\/\n"})", "q\"\\/\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(json_field(c.line, "k"), c.want);
  }
}

TEST(FlatJson, CountMapReadsOnlyUnsignedCounts) {
  using Map = std::map<int, uint64_t>;
  struct Case {
    const char* line;
    Map want;
  } cases[] = {
      {R"({"c":{"3":5,"7": 2,"3":1}})", Map{{3, 6}, {7, 2}}},
      {R"({"c":{"1":-5,"2":+4,"4":x}})", Map{{1, 0}, {2, 0}, {4, 0}}},  // never a wrapped huge count
      {R"({"c":{"9":99999999999999999999999}})", Map{{9, UINT64_MAX}}},
      {R"({"d":{"1":1}})", Map{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(json_get_count_map(c.line, "c"), c.want);
  }
}

}  // namespace

}  // namespace orvel
