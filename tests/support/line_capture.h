// The protocol lines a worker test writes (one compact JSON object per line,
// "ev" first), collected and picked apart by tests.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct LineCapture {
  std::vector<std::string> lines;

  // A line sink of the worker's kind that appends to `lines`; the capture
  // must outlive it.
  std::function<void(std::string_view)> sink();
  // The lines whose "ev" is `ev`.
  std::vector<std::string> of(const std::string& ev) const;
  std::string last() const { return lines.empty() ? "" : lines.back(); }
};

// The raw JSON value of `key` in a flat line (an object or array value runs
// to its first closing bracket); "<missing KEY>" when absent.
std::string field(const std::string& line, const std::string& key);
// The top-level keys of a line, in the order written.
std::vector<std::string> keys(const std::string& line);
// The value of `key` as an integer (stoll of field).
long long number(const std::string& line, const std::string& key);
// The number after "key": in the line as a double; NaN and a test failure
// when the key is absent.
double number_after(const std::string& line, const std::string& key);
