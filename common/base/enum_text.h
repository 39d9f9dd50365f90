// Texts of fixed sets (the tester's step groups, statuses, verdicts ...): each
// enum keeps one table of its values and their JSON / command-line texts, and
// its to_text/parse pair looks the table up, so a value and its text are
// written down once.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace orvel {

template <class E>
struct EnumText {
  E value;
  const char* text;
};

template <class E, size_t N>
constexpr const char* enum_to_text(const EnumText<E> (&table)[N], E value) {
  for (const EnumText<E>& entry : table) {
    if (entry.value == value) return entry.text;
  }
  return "";
}

template <class E, size_t N>
constexpr std::optional<E> enum_parse(const EnumText<E> (&table)[N], std::string_view text) {
  for (const EnumText<E>& entry : table) {
    if (text == entry.text) return entry.value;
  }
  return std::nullopt;
}

}  // namespace orvel
