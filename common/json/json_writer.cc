#include "common/json/json_writer.h"

#include <cassert>
#include <charconv>
#include <cmath>
#include <cfloat>

namespace orvel {

namespace {

void append_escaped(std::string& out, const char* text) {
  static const char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (const char* p = text; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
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
  if (!(std::fabs(v) <= DBL_MAX)) {
    out += "null";
    return;
  }
  // 400 bytes hold the full fixed-point text of DBL_MAX with two decimals.
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 2);
  std::string_view text(buf, static_cast<size_t>(res.ptr - buf));
  if (text.find('.') != std::string_view::npos) {
    while (!text.empty() && text.back() == '0') text.remove_suffix(1);
    if (!text.empty() && text.back() == '.') text.remove_suffix(1);
  }
  if (text == "-0") text = "0";
  out.append(text);
}

JsonWriter& JsonWriter::comma() {
  if (after_key) {
    after_key = false;
  } else if (first.empty()) {
    // top level: nothing between values
  } else if (first.back()) {
    first.back() = false;
  } else {
    out.push_back(',');
  }
  return *this;
}

JsonWriter& JsonWriter::begin_object() {
  comma();
  out.push_back('{');
  first.push_back(true);
  closers.push_back('}');
  return *this;
}

JsonWriter& JsonWriter::begin_array() {
  comma();
  out.push_back('[');
  first.push_back(true);
  closers.push_back(']');
  return *this;
}

JsonWriter& JsonWriter::end() {
  assert(!closers.empty() && "JsonWriter::end with no open container");
  if (closers.empty()) return *this;
  out.push_back(closers.back());
  closers.pop_back();
  first.pop_back();
  return *this;
}

JsonWriter& JsonWriter::key(const char* name) {
  comma();
  append_escaped(out, name);
  out.push_back(':');
  after_key = true;
  return *this;
}

JsonWriter& JsonWriter::write_string(const char* text) {
  append_escaped(out, text);
  return *this;
}

JsonWriter& JsonWriter::value(double v) {
  comma();
  append_json_double(out, v);
  return *this;
}

JsonWriter& JsonWriter::value(long long v) {
  comma();
  append_int(out, v);
  return *this;
}

JsonWriter& JsonWriter::kv(const char* name, const char* text) {
  key(name);
  after_key = false;
  append_escaped(out, text);
  return *this;
}

JsonWriter& JsonWriter::kv(const char* name, const std::string& text) {
  return kv(name, text.c_str());
}

JsonWriter& JsonWriter::kv(const char* name, const double& v) {
  key(name);
  return value(v);
}

JsonWriter& JsonWriter::kv(const char* name, const int& v) {
  key(name);
  after_key = false;
  append_int(out, v);
  return *this;
}

JsonWriter& JsonWriter::kv(const char* name, const unsigned& v) {
  key(name);
  return value(static_cast<long long>(v));
}

JsonWriter& JsonWriter::kv(const char* name, const unsigned long long& v) {
  key(name);
  after_key = false;
  append_int(out, v);
  return *this;
}

JsonWriter& JsonWriter::kv(const char* name, const bool& v) {
  key(name);
  after_key = false;
  out += v ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::kv(const char* name, const long long& v) {
  key(name);
  return value(v);
}

std::string json_quote(const char* text) {
  std::string out;
  append_escaped(out, text);
  return out;
}

}  // namespace orvel
