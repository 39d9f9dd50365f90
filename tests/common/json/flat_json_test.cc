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
      {R"({"id": 12 ,"t":1})", "id", "12"},  // the white space JSON allows
      {"{\"id\"\t:\r\n12}", "id", "12"},
      {R"({"id" : "a b" })", "id", "a b"},
      {R"({"id":)", "id", std::nullopt},  // the colon ends the line
      {R"({"acked":true})", "acked", "true"},
      {R"({"text":"a\"b\\c\/d"})", "text", "a\"b\\c/d"},
      {R"({"text":"l1\nl2\tx\ry"})", "text", "l1\nl2\tx\ry"},
      {R"({"text":"esc \u001b ok"})", "text", "esc \x1b ok"},
      {R"({"text":"\u01c8"})", "text", "\xc8"},            // the low byte only
      {R"({"text":"\u00E9\u001B"})", "text", "\xe9\x1b"},  // either case
      // Only four hex digits make an escape; anything else stays as written.
      {R"({"text":"\u00zz"})", "text", "u00zz"},
      {R"({"text":"\u+001"})", "text", "u+001"},
      {R"({"text":"\u 0a1"})", "text", "u 0a1"},
      {R"({"text":"ab\u00)", "text", "abu00"},       // fewer than four after the u
      {R"({"text":"cut here)", "text", "cut here"},  // torn inside the string
      {R"({"text":"end\)", "text", "end\\"},         // a trailing backslash stays
      {R"({"kind":"ram","text":"x"})", "kind", "ram"},
      {R"({"text":"\"kind\":1","kind":"k"})", "kind", "k"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(json_field(c.line, c.key), c.value);
  }
}

// Members are found by name wherever JSON allows white space (what a
// script's JSON writer puts after ':' and ','), and only as names: a text
// that holds a name and its colon is passed over.
TEST(FlatJson, FindsMembersOnlyByTheirNames) {
  const char* spaced = R"({"t": 1700000000.5, "src": "run", "dev": "cpu", "cpu": 3, "kind": "mismatch", "n": 2})";
  EXPECT_EQ(json_get_number(spaced, "t", -1), 1700000000.5);
  EXPECT_EQ(json_get_string(spaced, "dev"), "cpu");
  EXPECT_EQ(json_get_number(spaced, "cpu", -1), 3);
  EXPECT_EQ(json_get_string(spaced, "kind"), "mismatch");
  EXPECT_EQ(json_get_number(spaced, "n", -1), 2);
  EXPECT_EQ(json_get_number(spaced, "sm", -1), -1);

  struct Case {
    const char* line;
    const char* key;
    const char* text;  // json_get_string
    double number;     // json_get_number, -1 when none
  } cases[] = {
      {R"({ "sm" : 5 , "kind" : "crash" })", "sm", "", 5},
      {R"({ "sm" : 5 , "kind" : "crash" })", "kind", "crash", -1},
      {"{\"sm\":\t7,\t\"kind\":\t\"crash\"}", "kind", "crash", -1},
      // A name inside a text is no member, spaced or not.
      {R"({"msg":"\"sm\": 9, \"kind\":\"x\"","sm":4,"kind":"k"})", "sm", "", 4},
      {R"({"msg":"\"sm\": 9, \"kind\":\"x\"","sm":4,"kind":"k"})", "kind", "k", -1},
      {R"({"msg":"\\","kind":"k"})", "kind", "k", -1},     // an escaped backslash ends no text early
      {R"({"msg":"a\"", "sm": 4})", "sm", "", 4},          // nor does an escaped quote
      {R"({"x\"sm": 5, "sm": 4})", "sm", "", 4},           // a name that ends as the key does
      {R"({"test":"kind","kind":"k"})", "kind", "k", -1},  // the name as a value
      {R"({"test":"sm" , "n":1})", "sm", "", -1},
      {R"({"msg":"a \"sm\"})", "sm", "", -1},
      // A text value is read from the first member whose value is a text;
      // a number from the first member of the name.
      {R"({"kind":1,"r":{"kind": "ram"}})", "kind", "ram", 1},
      {R"({"t":"x","r":{"t":2}})", "t", "x", -1},
      // Torn lines: what is there.
      {R"({"kind": "cr)", "kind", "cr", -1},
      {R"({"msg":"x \"kind\":\"y)", "kind", "", -1},  // inside the unended text
      {R"({"n" :)", "n", "", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(json_get_string(c.line, c.key), c.text);
    EXPECT_EQ(json_get_number(c.line, c.key, -1), c.number);
  }
}

// Texts as JSON.parse reads them (what a script's writer escapes).
TEST(FlatJson, TextsDecodeEveryEscape) {
  struct Case {
    const char* line;
    const char* text;
  } cases[] = {
      {R"({"k":"Disc: /mnt/\u0219\u021B"})", "Disc: /mnt/\u0219\u021B"},
      {R"({"k": "\ud83d\ude00!"})", "\U0001F600!"},
      {R"({"k":"a\"b\\c\/d\n\t\r\b\f"})", "a\"b\\c/d\n\t\r\b\f"},
      {R"({"k":"\ud83d x"})", "\uFFFD x"},  // a lone surrogate
      {R"({"k":"\ude00\ud83d"})", "\uFFFD\uFFFD"},
      {R"({"k":"\u00zz"})", "\uFFFD00zz"},  // no four hex digits
      {R"({"k":"torn \u00)", "torn \uFFFD00"},
      {R"({"m":"\"k\":\"no\"","k":"yes"})", "yes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(json_get_text(c.line, "k"), c.text);
  }
}

TEST(FlatJson, CountMapReadsOnlyUnsignedCounts) {
  using Map = std::map<int, uint64_t>;
  struct Case {
    const char* line;
    Map want;
  } cases[] = {
      {R"({"c":{"3":5,"7": 2,"3":1}})", Map{{3, 6}, {7, 2}}},
      {"{\"c\" : { \"3\" :\t5 , \"7\" : 2 } }", Map{{3, 5}, {7, 2}}},
      {R"({"m":"\"c\":{\"1\":1}","c":{"2":2}})", Map{{2, 2}}},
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
