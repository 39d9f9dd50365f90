/*
 * Implements the formats and readers of the shared data files. It parses SM location keys from
 * text and turns them back into labels, builds the smmap table, writes reset-time files through a
 * temporary file and a rename, and reads the newest whole JSON-object lines of a log from its end.
 * cores_body joins these into one JSON text. It takes lines already read and numbers already
 * parsed, and quotes only the labels. No state is kept between calls.
 */
#include "tester/core_files.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

#include "tester/json_check.h"
#include "common/json_writer.h"
#include "common/num_parse.h"
#include "common/text.h"

namespace {

// A line longer than this is no record of ours; the reader drops it without
// holding it whole.
constexpr size_t kMaxRecordBytes = 1 << 20;
// Bytes read per step when a file is walked backwards; the step nearest the file's start may be
// shorter.
constexpr size_t kReadBlock = 64 * 1024;

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// Reads the pieces of one fixed pattern; numbers skip white space before
// them and saturate to the int range, words match exactly.
struct Scanner {
  // The text being read and the index of the next unread character.
  std::string_view s;
  size_t i;
  // The same set as isspace in the C locale: space, and tab through carriage return.
  void blanks() {
    while (i < s.size() && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r'))) ++i;
  }
  // No blanks are skipped before a word; callers that allow them call blanks() first.
  bool literal(std::string_view word) {
    if (s.substr(i, word.size()) != word) return false;
    i += word.size();
    return true;
  }
  bool number(long long& v) {
    blanks();
    bool neg = false;
    // The sign is consumed before the digit check, so a lone sign fails with i already past it.
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
    v = 0;
    // Clamping to 2^31 at each digit keeps v from overflowing. For example, "99999999999" stays at
    // 2147483648 from the tenth digit on.
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) v = std::min<long long>(v * 10 + (s[i] - '0'), 1LL << 31);
    // The bound is 2^31 so that a negative value can reach -2147483648, while positive values stop
    // at 2147483647.
    v = neg ? std::max(-v, -(1LL << 31)) : std::min(v, (1LL << 31) - 1);
    return true;
  }
};

// %f prints six decimals. The buffer holds even the largest double, which has more than 300 digits
// before the point.
std::string fixed6(double v) {
  char buf[400];
  std::snprintf(buf, sizeof buf, "%f", v);
  return buf;
}

// The lines are inserted unchanged, so the result is valid JSON only if each line already is.
void append_joined(std::string& out, const std::vector<std::string>& lines) {
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += ',';
    out += lines[i];
  }
}

}  // namespace

bool is_core_device_class(std::string_view dev) {
  return dev == "gpu" || dev == "cpu" || dev == "ram" || dev == "disk";
}

std::string sm_location_key(std::string_view text) {
  constexpr std::string_view kClient = "GPCCLIENT_T1_";
  size_t p = text.find(kClient);
  // p >= 2 lets rfind start two bytes before the client marker, so it cannot find the "GPC" that
  // begins "GPCCLIENT" itself.
  if (p != std::string_view::npos && p >= 2) {
    size_t g = text.rfind("GPC", p - 2);
    if (g != std::string_view::npos) {
      // At most 32 characters after each marker are copied into a NUL-terminated string for
      // parse_int.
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
    // Scanning starts just past "(GPC", at the blank that number() skips. The comma must follow a
    // number directly, as a literal comma does in scanf.
    long long gpc = 0, tpc = 0, sm = 0;
    auto blanks_then = [&in](std::string_view word) {
      in.blanks();
      return in.literal(word);
    };
    if (in.number(gpc) && in.literal(",") && blanks_then("TPC") && in.number(tpc) && in.literal(",") &&
        blanks_then("SM") && in.number(sm)) {
      // There are two SMs per TPC, so "(GPC 2, TPC 3, SM 1)" gives GPC2/T1_7.
      return "GPC" + std::to_string(gpc) + "/T1_" + std::to_string(2 * tpc + sm);
    }
  }
  return "";
}

std::string sm_location_label(const std::string& key) {
  size_t p = key.find("/T1_");
  if (p == std::string::npos) return key;
  int n = parse_int(key.c_str() + p + 4);
  // Integer division and remainder undo t = 2 * tpc + sm.
  return key.substr(0, p) + " / TPC" + std::to_string(n / 2) + " / SM" + std::to_string(n % 2);
}

std::map<std::string, int> parse_smmap(std::string_view text) {
  std::map<std::string, int> out;
  for (const std::string& line : split_lines(text)) {
    if (line.empty() || line[0] == '#') continue;
    std::string key = sm_location_key(line);
    // The value is the number that parse_int reads at the start of the line.
    if (!key.empty()) out[key] = parse_int(line.c_str());
  }
  return out;
}

std::string cores_reset_path(const std::string& data_dir, const std::string& dev) {
  if (dev.empty() || dev == "gpu") return data_dir + "/cores-reset.txt";
  return data_dir + "/cores-reset-" + dev + ".txt";
}

double read_reset_time(const std::string& data_dir, const std::string& dev) {
  double t = parse_double(read_whole_file(cores_reset_path(data_dir, dev)).c_str());
  // "nan" and "inf" read as numbers but have no JSON form.
  return std::isfinite(t) ? t : 0;
}

bool write_reset_time(const std::string& data_dir, const std::string& dev, double seconds) {
  const std::string path = cores_reset_path(data_dir, dev);
  const std::string tmp = path + ".tmp";
  char text[64];
  // %.3f keeps the time to the millisecond.
  int len = std::snprintf(text, sizeof text, "%.3f\n", seconds);
  {
    // The glibc "e" mode flag opens the file close-on-exec, and "w" truncates any .tmp left over
    // from an earlier failure.
    File f(std::fopen(tmp.c_str(), "wbe"), std::fclose);
    if (!f) return false;
    bool ok = std::fwrite(text, 1, static_cast<size_t>(len), f.get()) == static_cast<size_t>(len);
    ok = std::fflush(f.get()) == 0 && ok;
    if (!ok) {
      // The file is closed before it is removed.
      f.reset();
      std::error_code ec;
      std::filesystem::remove(tmp, ec);
      return false;
    }
  }
  std::error_code ec;
  // rename replaces path in one step, so a reader sees either the old text or the new one.
  std::filesystem::rename(tmp, path, ec);
  if (ec) std::filesystem::remove(tmp, ec);
  return !ec;
}

std::vector<std::string> last_json_object_lines(const std::string& path, size_t limit) {
  std::vector<std::string> newest_first;
  File f(std::fopen(path.c_str(), "rbe"), std::fclose);
  // A zero limit, or a file that cannot be opened or seeked, gives an empty list.
  if (!f || limit == 0 || fseeko(f.get(), 0, SEEK_END) != 0) return newest_first;
  off_t pos = ftello(f.get());
  if (pos < 0) return newest_first;

  auto take = [&](std::string_view line) {
    if (is_json_object(line)) newest_first.emplace_back(line);
  };
  // `carry` is the start of the region read so far up to its first LF: the
  // end of a line whose beginning lies in bytes not read yet.
  std::string carry;
  bool dropping = false;  // carry grew past the bound: skip that line
  std::string block(kReadBlock, '\0');
  while (pos > 0 && newest_first.size() < limit) {
    // Blocks are read from the end towards the start: a 150 KiB file is read as 64, 64 and then 22
    // KiB.
    size_t n = static_cast<size_t>(std::min<off_t>(pos, static_cast<off_t>(kReadBlock)));
    pos -= static_cast<off_t>(n);
    if (fseeko(f.get(), pos, SEEK_SET) != 0 || std::fread(block.data(), 1, n, f.get()) != n) break;
    // The carried partial line is appended, so a line split across two blocks is whole again in
    // buf.
    std::string buf = block.substr(0, n) + carry;
    size_t end = buf.size();
    for (;;) {
      // buf is scanned backwards from one LF to the previous one. The part before its first LF has
      // no known start yet and becomes the next carry.
      size_t lf = end == 0 ? std::string::npos : buf.rfind('\n', end - 1);
      if (lf == std::string::npos) break;
      // This segment is the start of the line whose end outgrew kMaxRecordBytes. It is skipped
      // once the LF before it is found.
      if (dropping) {
        dropping = false;
      } else if (end > lf + 1) {
        take(std::string_view(buf).substr(lf + 1, end - lf - 1));
        // Stops once limit lines are taken, leaving older bytes of the block unscanned.
        if (newest_first.size() >= limit) break;
      }
      end = lf;
    }
    carry.assign(buf, 0, end);
    // Bounds memory: the end of a line longer than 1 MiB is dropped, and its remaining start is
    // skipped once its LF appears.
    if (carry.size() > kMaxRecordBytes) {
      carry.clear();
      dropping = true;
    }
  }
  // At the file's start, the leftover carry is the first line, which has no LF before it.
  if (pos == 0 && !dropping && !carry.empty() && newest_first.size() < limit) take(carry);
  // Lines were collected newest first; reversing them gives file order.
  return std::vector<std::string>(newest_first.rbegin(), newest_first.rend());
}

std::string cores_body(const CoresView& v) {
  std::string out = "{\"map\":{";
  bool first = true;
  // Each entry maps the SM index to its label: key GPC2/T1_7 with index 14 is written as
  // "14":"GPC2 / TPC3 / SM1".
  for (const auto& [key, sm] : v.sm_locations) {
    if (!first) out += ',';
    first = false;
    out += '"' + std::to_string(sm) + "\":" + json_quote(sm_location_label(key));
  }
  // "reset" repeats the gpu time alongside the per-class "resets" object.
  out += "},\"reset\":" + fixed6(v.reset_gpu);
  out += ",\"resets\":{\"gpu\":" + fixed6(v.reset_gpu) + ",\"cpu\":" + fixed6(v.reset_cpu) +
         ",\"ram\":" + fixed6(v.reset_ram) + ",\"disk\":" + fixed6(v.reset_disk) + "},\"incidents\":[";
  append_joined(out, v.incidents);
  out += "],\"results\":[";
  append_joined(out, v.results);
  out += "]}";
  return out;
}
