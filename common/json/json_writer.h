// Streaming writer of one compact JSON text (no whitespace) into a string.
//
// The writer inserts the commas between members and elements itself: callers
// say "open", "key", "value" and "close". It validates nothing; callers keep
// containers balanced and give every key exactly one value.
//
// Texts are taken whole as std::string_view: a NUL inside one is written
// escaped, never cut; bytes that are not UTF-8 are written as U+FFFD, one
// per malformed part. raw() takes a JSON value that is already written
// (an object another writer built, a stored record) and places it as any
// other value, with the same commas.
//
// Doubles are written with at most two decimals (fixed point, trailing zeros
// removed, "-0" as "0"); non-finite doubles are written as null.
// A writer is used by one thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvel {

class JsonWriter {
 public:
  JsonWriter() = default;
  JsonWriter(const JsonWriter&) = delete;
  JsonWriter& operator=(const JsonWriter&) = delete;

  JsonWriter& begin_object();
  JsonWriter& begin_array();
  JsonWriter& end();
  JsonWriter& key(std::string_view name);
  JsonWriter& value(std::string_view text);
  JsonWriter& value(const char* text) { return value(std::string_view(text)); }
  JsonWriter& value(double v);
  JsonWriter& value(long long v);
  // One ready JSON value (object, array, number or literal text), unchecked.
  JsonWriter& raw(std::string_view json);

  JsonWriter& kv(std::string_view name, std::string_view text);
  // Without these a string literal or std::string would convert to bool.
  JsonWriter& kv(std::string_view name, const char* text) { return kv(name, std::string_view(text)); }
  JsonWriter& kv(std::string_view name, const std::string& text) {
    return kv(name, std::string_view(text));
  }
  JsonWriter& kv(std::string_view name, const double& v);
  JsonWriter& kv(std::string_view name, const int& v);
  JsonWriter& kv(std::string_view name, const unsigned& v);
  JsonWriter& kv(std::string_view name, const unsigned long long& v);
  JsonWriter& kv(std::string_view name, const bool& v);
  // Linux spells 64-bit integers as long as well as long long; these keep
  // size_t and int64_t arguments unambiguous.
  JsonWriter& kv(std::string_view name, const long long& v);
  JsonWriter& kv(std::string_view name, const long& v) { return kv(name, static_cast<long long>(v)); }
  JsonWriter& kv(std::string_view name, const unsigned long& v) {
    return kv(name, static_cast<unsigned long long>(v));
  }

  void reserve(std::size_t bytes) { out_.reserve(bytes); }
  // The text written so far.
  const std::string& str() const { return out_; }
  // Hands the text over and leaves the writer empty, ready for a new text.
  std::string take();

 private:
  // Writes what must come before a value: a comma between members or
  // elements, nothing after a key or before the first one.
  void separate();

  std::string out_;
  std::vector<bool> first_;  // one bit per open container, innermost last
  std::string closers_;      // '}' or ']' per open container
  bool after_key_ = false;
};

// The text as one escaped JSON string literal, quotes included.
std::string json_quote(std::string_view text);

// Appends the JSON number text of a double as the writer prints it
// (two decimals at most, "null" when not finite).
void append_json_double(std::string& out, double v);

}  // namespace orvel
