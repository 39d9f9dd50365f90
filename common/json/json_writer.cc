/*
 * Builds compact JSON text into one string. append_escaped and the number formatters write single
 * values; JsonWriter calls separate() before each key or value, deciding the comma from the
 * innermost first_ bit and after_key_. begin_object and begin_array push a bit and a closer that
 * end() pops, keeping both stacks the same height, and take() hands over the text and resets all
 * state.
 */
#include "common/json/json_writer.h"

#include <cassert>
#include <charconv>
#include <cmath>
#include <cfloat>
#include <utility>

#include "common/base/text.h"

namespace orvel {

namespace {

// Bytes that are not UTF-8 (a process or mount named in another encoding)
// become U+FFFD, so the text stays valid JSON for every reader.
void append_escaped(std::string& out, std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (size_t pos = 0; pos < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[pos]);
    if (c >= 0x80) {
      const Utf8Step step = utf8_step(text, pos);
      if (step.valid) out.append(text.substr(pos, step.bytes));
      else out += kUtf8Replacement;
      pos += step.bytes;
      continue;
    }
    ++pos;
    switch (c) {
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        if (c < 32) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 15]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

template <typename Int>
void append_int(std::string& out, Int v) {
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

}  // namespace

void append_json_double(std::string& out, double v) {
  // Negated so that NaN, which fails every comparison, is caught along with both infinities.
  if (!(std::fabs(v) <= DBL_MAX)) {
    out += "null";
    return;
  }
  // 400 bytes hold the full fixed-point text of DBL_MAX with two decimals.
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 2);
  std::string_view text(buf, static_cast<size_t>(res.ptr - buf));
  // Zeros are stripped back to the dot: 1.50 gives 1.5 and 100.00 gives 100, since the loop stops
  // at '.'.
  if (text.find('.') != std::string_view::npos) {
    while (!text.empty() && text.back() == '0') text.remove_suffix(1);
    if (!text.empty() && text.back() == '.') text.remove_suffix(1);
  }
  // A small negative value such as -0.004 prints -0.00 and is stripped to -0.
  if (text == "-0") text = "0";
  out.append(text);
}

void JsonWriter::separate() {
  // A key's value follows its colon with no comma; clearing the flag gives the next member its
  // comma.
  if (after_key_) {
    after_key_ = false;
  } else if (first_.empty()) {
    // top level: nothing between values
  } else if (first_.back()) {
    first_.back() = false;
  } else {
    out_.push_back(',');
  }
}

JsonWriter& JsonWriter::begin_object() {
  separate();
  out_.push_back('{');
  first_.push_back(true);
  closers_.push_back('}');
  return *this;
}

JsonWriter& JsonWriter::begin_array() {
  separate();
  out_.push_back('[');
  first_.push_back(true);
  closers_.push_back(']');
  return *this;
}

JsonWriter& JsonWriter::end() {
  assert(!closers_.empty() && "JsonWriter::end with no open container");
  if (closers_.empty()) return *this;
  out_.push_back(closers_.back());
  closers_.pop_back();
  first_.pop_back();
  return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
  separate();
  append_escaped(out_, name);
  out_.push_back(':');
  after_key_ = true;
  return *this;
}

JsonWriter& JsonWriter::value(std::string_view text) {
  separate();
  append_escaped(out_, text);
  return *this;
}

JsonWriter& JsonWriter::value(double v) {
  separate();
  append_json_double(out_, v);
  return *this;
}

JsonWriter& JsonWriter::value(long long v) {
  separate();
  append_int(out_, v);
  return *this;
}

JsonWriter& JsonWriter::raw(std::string_view json) {
  separate();
  out_.append(json);
  return *this;
}

JsonWriter& JsonWriter::kv(std::string_view name, std::string_view text) {
  return key(name).value(text);
}

JsonWriter& JsonWriter::kv(std::string_view name, const double& v) { return key(name).value(v); }

JsonWriter& JsonWriter::kv(std::string_view name, const int& v) {
  return key(name).value(static_cast<long long>(v));
}

JsonWriter& JsonWriter::kv(std::string_view name, const unsigned& v) {
  return key(name).value(static_cast<long long>(v));
}

// Not routed through value(long long), where 18446744073709551615 would wrap to -1. key() has just
// set after_key_, so separate() only clears it.
JsonWriter& JsonWriter::kv(std::string_view name, const unsigned long long& v) {
  key(name);
  separate();
  append_int(out_, v);
  return *this;
}

JsonWriter& JsonWriter::kv(std::string_view name, const bool& v) {
  // raw() keeps true and false as JSON literals, not quoted strings.
  return key(name).raw(v ? "true" : "false");
}

JsonWriter& JsonWriter::kv(std::string_view name, const long long& v) { return key(name).value(v); }

std::string JsonWriter::take() {
  std::string text = std::move(out_);
  // A moved-from string holds an unspecified value, so it is cleared; clearing the stacks also
  // lets a writer left with open containers start afresh.
  out_.clear();
  first_.clear();
  closers_.clear();
  after_key_ = false;
  return text;
}

std::string json_quote(std::string_view text) {
  std::string out;
  append_escaped(out, text);
  return out;
}

}  // namespace orvel
