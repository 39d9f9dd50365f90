/*
 * Finds the PRETTY_NAME line of os-release and returns its value with shell quoting removed,
 * trying /etc before /usr/lib.
 */
#include "agent/metrics/os_release.h"

#include "agent/metrics/sys_text.h"
#include "common/base/text.h"
#include "platform/small_file.h"

namespace orvel::agent {
namespace {

// Single quotes are stripped with no escape handling. Inside double quotes each backslash is
// dropped and the next character kept, so "a\"b" gives a"b. A lone trailing backslash is kept, and
// a value not quoted at both ends is returned as is.
std::string unquote(std::string_view v) {
  if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') return std::string(v.substr(1, v.size() - 2));
  if (v.size() < 2 || v.front() != '"' || v.back() != '"') return std::string(v);
  std::string out;
  v = v.substr(1, v.size() - 2);
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '\\' && i + 1 < v.size()) ++i;
    out += v[i];
  }
  return out;
}

}  // namespace

std::string parse_os_release_pretty_name(std::string_view text) {
  for (const std::string& raw : split_lines(text)) {
    std::string line = trim(raw);
    constexpr std::string_view kKey = "PRETTY_NAME=";
    // Lines are trimmed before the key test, so leading blanks are allowed; the first PRETTY_NAME
    // line wins.
    if (line.compare(0, kKey.size(), kKey) == 0) return unquote(std::string_view(line).substr(kKey.size()));
  }
  return "";
}

std::string read_os_edition(const Roots& roots) {
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::string text = read_small_text(roots.path(path), 64 * 1024);
    // The first non-empty file decides even if it lacks PRETTY_NAME; /usr/lib is read only when
    // the /etc file is missing or empty.
    if (!text.empty()) return parse_os_release_pretty_name(text);
  }
  return "";
}

}  // namespace orvel::agent
