// Streaming writer of one compact JSON text (no whitespace) into a string.
//
// The writer inserts the commas between members and elements itself: callers
// say "open", "key", "value" and "close". It validates nothing; callers keep
// containers balanced and give every key exactly one value.
//
// Trap: write_string() appends a string literal only. It runs no comma rule and
// leaves after_key alone, so key() followed by write_string() loses the next
// comma. Use kv(), or call comma() before appending raw text to `out`.
//
// Doubles are written with at most two decimals (fixed point, trailing zeros
// removed, "-0" as "0"); non-finite doubles are written as null.
// A writer is used by one thread.
#pragma once

#include <string>
#include <vector>

namespace orvel {

struct JsonWriter {
  std::string out;
  std::vector<bool> first;  // one bit per open container, innermost last
  std::string closers;      // '}' or ']' per open container
  bool after_key = false;

  JsonWriter() = default;
  JsonWriter(const JsonWriter&) = delete;
  JsonWriter& operator=(const JsonWriter&) = delete;

  JsonWriter& comma();
  JsonWriter& begin_object();
  JsonWriter& begin_array();
  JsonWriter& end();
  JsonWriter& key(const char* name);
  JsonWriter& write_string(const char* text);
  JsonWriter& value(double v);
  JsonWriter& value(long long v);

  JsonWriter& kv(const char* name, const char* text);
  JsonWriter& kv(const char* name, const std::string& text);
  JsonWriter& kv(const char* name, const double& v);
  JsonWriter& kv(const char* name, const int& v);
  JsonWriter& kv(const char* name, const unsigned& v);
  JsonWriter& kv(const char* name, const unsigned long long& v);
  JsonWriter& kv(const char* name, const bool& v);
  // Linux spells 64-bit integers as long as well as long long; these keep
  // size_t and int64_t arguments unambiguous.
  JsonWriter& kv(const char* name, const long long& v);
  JsonWriter& kv(const char* name, const long& v) { return kv(name, static_cast<long long>(v)); }
  JsonWriter& kv(const char* name, const unsigned long& v) {
    return kv(name, static_cast<unsigned long long>(v));
  }
};

// The text as one escaped JSON string literal, quotes included.
std::string json_quote(const char* text);
inline std::string json_quote(const std::string& text) { return json_quote(text.c_str()); }

// Appends the JSON number text of a double as the writer prints it
// (two decimals at most, "null" when not finite).
void append_json_double(std::string& out, double v);

}  // namespace orvel
