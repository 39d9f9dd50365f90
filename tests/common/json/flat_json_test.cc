#include "common/json/flat_json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace orvel {

namespace {

TEST(JsonField, ReadsStringsRawValuesAndTornLines) {
  struct Case {
    const char* line;
    const char* key;
    std::optional<std::string> value;
  };
  const Case cases[] = {
      {R"({"id":12,"t":3.5})", "id", "12"},
      {R"({"id":12,"t":3.5})", "t", "3.5"},
      {R"({"id":12,"t":3.5})", "x", std::nullopt},
      {R"({"id": 12})", "id", " 12"},                 // raw values are not trimmed
      {R"({"id" :12})", "id", std::nullopt},          // no space allowed before the colon
      {R"({"id":)", "id", std::nullopt},              // the colon ends the line
      {R"({"acked":true})", "acked", "true"},
      {R"({"text":"a\"b\\c\/d"})", "text", "a\"b\\c/d"},
      {R"({"text":"l1\nl2\tx\ry"})", "text", "l1\nl2\tx\ry"},
      {R"({"text":"esc \u001b ok"})", "text", "esc \x1b ok"},
      {R"({"text":"\u01c8"})", "text", "\xc8"},       // the low byte only
      {R"({"text":"\u00E9\u001B"})", "text", "\xe9\x1b"},  // either case
      // Only four hex digits make an escape; anything else stays as written.
      {R"({"text":"\u00zz"})", "text", "u00zz"},
      {R"({"text":"\u+001"})", "text", "u+001"},
      {R"({"text":"\u 0a1"})", "text", "u 0a1"},
      {R"({"text":"ab\u00)", "text", "abu00"},       // fewer than four after the u
      {R"({"text":"cut here)", "text", "cut here"},   // torn inside the string
      {R"({"text":"end\)", "text", "end\\"},          // a trailing backslash stays
      {R"({"kind":"ram","text":"x"})", "kind", "ram"},
      {R"({"text":"\"kind\":1","kind":"k"})", "kind", "k"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(json_field(c.line, c.key), c.value);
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
