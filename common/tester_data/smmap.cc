#include "common/tester_data/smmap.h"

#include <algorithm>

#include "common/base/num_parse.h"
#include "common/base/text.h"
#include "common/tester_data/data_files.h"
#include "platform/small_file.h"

namespace orvel {

namespace {

// Reads the pieces of one fixed pattern; numbers skip white space before
// them and saturate to the int range, words match exactly.
struct Scanner {
  std::string_view s;
  size_t i;
  void blanks() {
    while (i < s.size() && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r'))) ++i;
  }
  bool literal(std::string_view word) {
    if (s.substr(i, word.size()) != word) return false;
    i += word.size();
    return true;
  }
  bool number(long long& v) {
    blanks();
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
    v = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) v = std::min<long long>(v * 10 + (s[i] - '0'), 1LL << 31);
    v = neg ? std::max(-v, -(1LL << 31)) : std::min(v, (1LL << 31) - 1);
    return true;
  }
};

}  // namespace

std::string sm_location_key(std::string_view text) {
  constexpr std::string_view kClient = "GPCCLIENT_T1_";
  size_t p = text.find(kClient);
  if (p != std::string_view::npos && p >= 2) {
    size_t g = text.rfind("GPC", p - 2);
    if (g != std::string_view::npos) {
      std::string gpc(text.substr(g + 3, 32));
      std::string t1(text.substr(p + kClient.size(), 32));
      return "GPC" + std::to_string(parse_int(gpc.c_str())) + "/T1_" + std::to_string(parse_int(t1.c_str()));
    }
  }
  size_t q = text.find("(GPC ");
  if (q != std::string_view::npos) {
    // "(GPC %d, TPC %d, SM %d)" as scanf matches it: a blank stands for any
    // run of white space, a number may have white space and a sign before it.
    Scanner in{text, q + 4};
    long long gpc = 0, tpc = 0, sm = 0;
    auto blanks_then = [&in](std::string_view word) {
      in.blanks();
      return in.literal(word);
    };
    if (in.number(gpc) && in.literal(",") && blanks_then("TPC") && in.number(tpc) && in.literal(",") &&
        blanks_then("SM") && in.number(sm)) {
      return "GPC" + std::to_string(gpc) + "/T1_" + std::to_string(2 * tpc + sm);
    }
  }
  return "";
}

std::string sm_location_label(const std::string& key) {
  size_t p = key.find("/T1_");
  if (p == std::string::npos) return key;
  int n = parse_int(key.c_str() + p + 4);
  return key.substr(0, p) + " / TPC" + std::to_string(n / 2) + " / SM" + std::to_string(n % 2);
}

std::map<std::string, int> parse_smmap(std::string_view text) {
  std::map<std::string, int> out;
  for (const std::string& line : split_lines(text)) {
    if (line.empty() || line[0] == '#') continue;
    std::string key = sm_location_key(line);
    if (!key.empty()) out[key] = parse_int(line.c_str());
  }
  return out;
}

std::map<std::string, int> read_smmap(const std::string& data_dir) {
  std::string text;
  read_small_file(smmap_file_path(data_dir), &text, kMaxSmmapBytes);
  return parse_smmap(text);
}

}  // namespace orvel
