/*
 * Picks apart the compact JSON lines of the worker protocol by string search instead of a full
 * parser. LineCapture stores the lines handed to its sink and filters them by a leading "ev" key;
 * field cuts out one raw value; keys walks the top level with a depth counter and string state;
 * number and number_after convert values to numbers.
 */
#include "tests/support/line_capture.h"

#include <gtest/gtest.h>

#include <cmath>

std::function<void(std::string_view)> LineCapture::sink() {
  return [this](std::string_view line) { lines.emplace_back(line); };
}

std::vector<std::string> LineCapture::of(const std::string& ev) const {
  std::vector<std::string> found;
  for (const std::string& l : lines)
    if (l.rfind("{\"ev\":\"" + ev + "\"", 0) == 0) found.push_back(l);
  return found;
}

std::string field(const std::string& line, const std::string& key) {
  const std::string quoted = "\"" + key + "\":";
  size_t at = line.find(quoted);
  if (at == std::string::npos) return "<missing " + key + ">";
  at += quoted.size();
  size_t end;
  // In {"ev":"t","n":5} field of n gives 5, cut at the closing brace, and field of ev gives "t"
  // with its quotes kept.
  if (line[at] == '{' || line[at] == '[')
    end = line.find(line[at] == '{' ? '}' : ']', at) + 1;
  else if (line[at] == '"')
    end = line.find('"', at + 1) + 1;
  else
    end = line.find_first_of(",}", at);
  return line.substr(at, end - at);
}

std::vector<std::string> keys(const std::string& line) {
  std::vector<std::string> found;
  int depth = 0;
  bool in_string = false, expect_key = false;
  std::string current;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (in_string) {
      if (c == '\\') {
        // The escaped character is taken literally and skipped, so an escaped quote doesn't end
        // the string.
        if (depth == 1 && expect_key) current += line[i + 1];
        ++i;
      } else if (c == '"') {
        in_string = false;
        if (depth == 1 && expect_key) {
          found.push_back(current);
          expect_key = false;
        }
      } else if (depth == 1 && expect_key) {
        current += c;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
      current.clear();
    } else if (c == '{' || c == '[') {
      ++depth;
      // Only depth 1 is the outermost object; a string right after its '{' or ',' is a key, and
      // the value string after ':' is not, because expect_key was cleared when the key closed.
      expect_key = depth == 1;
    } else if (c == '}' || c == ']') {
      --depth;
    } else if (c == ',' && depth == 1) {
      expect_key = true;
    }
  }
  return found;
}

// A quoted value or the "<missing KEY>" text makes stoll throw std::invalid_argument.
long long number(const std::string& line, const std::string& key) {
  return std::stoll(field(line, key));
}

double number_after(const std::string& line, const std::string& key) {
  const size_t at = line.find("\"" + key + "\":");
  EXPECT_NE(at, std::string::npos) << key << " in " << line;
  // Adding 3 skips the two quotes and the colon around the key.
  return at == std::string::npos ? NAN : std::stod(line.substr(at + key.size() + 3));
}
