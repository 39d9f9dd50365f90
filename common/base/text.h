// Small text helpers shared by both programs. None reports errors.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvel {

// Splits at LF. A final LF adds no empty element; CR bytes stay; "" gives none.
std::vector<std::string> split_lines(std::string_view text);

// The words of a line separated by runs of blanks and TABs ("a  b\tc" ->
// a, b, c). The views point into `line`.
std::vector<std::string_view> split_words(std::string_view line);

// The pieces of `text` between each `sep` ("a::b" -> a, "", b; "" -> one
// empty piece). The views point into `text`.
std::vector<std::string_view> split_at(std::string_view text, char sep);

// ASCII letters lowered byte by byte, so no locale changes the result.
std::string lower_ascii(std::string_view text);

// Removes blank, TAB, CR and LF from both ends (other white space stays).
std::string trim(std::string_view text);
// The same, without a copy: a view into `text`.
std::string_view trim_view(std::string_view text);

// True when `text` is well-formed UTF-8: no stray continuation byte, no cut
// sequence, no overlong form, no surrogate, nothing beyond U+10FFFF.
bool is_valid_utf8(std::string_view text);

// U+FFFD, the character that stands for bytes that are not UTF-8.
inline constexpr std::string_view kUtf8Replacement = "\xEF\xBF\xBD";

// One step through UTF-8 text at byte `pos` (< text.size()): a whole
// well-formed character, or the longest start of one that is cut or broken
// (at least one byte), which stands for one U+FFFD.
struct Utf8Step {
  size_t bytes = 1;
  bool valid = true;
};
Utf8Step utf8_step(std::string_view text, size_t pos);

// The text with every malformed part replaced by U+FFFD: names taken from
// the system (processes, mounts, devices) may hold any bytes.
std::string sanitize_utf8(std::string_view text);

// The value of one hexadecimal digit (either case), -1 for any other character.
int hex_value(char c);

}  // namespace orvel
