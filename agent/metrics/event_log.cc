#include "agent/metrics/event_log.h"

#include <charconv>
#include <mutex>
#include <vector>

#include "common/json/json_check.h"
#include "common/json/json_writer.h"
#include "common/text.h"
#include "platform/append_record.h"
#include "platform/atomic_file.h"

namespace orvel::agent {
namespace {

std::mutex& log_mutex() {
  static std::mutex m;
  return m;
}

// The complete lines of a stored file, each without its line feed and
// without one trailing CR. The last piece counts only when a line feed ended
// it; a line that is not one whole JSON object (cut off, or damaged in the
// middle of the file) is skipped, since one would make the served array
// unreadable.
std::vector<std::string> complete_lines(const std::string& text, size_t* pieces) {
  std::vector<std::string> lines = split_lines(text);
  *pieces = lines.size();
  if (!text.empty() && text.back() != '\n') lines.pop_back();
  std::vector<std::string> out;
  out.reserve(lines.size());
  for (std::string& line : lines) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line.back() != '}' || !is_json_object(line)) continue;
    out.push_back(std::move(line));
  }
  return out;
}

}  // namespace

bool scan_event_time(std::string_view line, double* t) {
  static constexpr std::string_view kPrefix = "{\"t\":";
  if (line.substr(0, kPrefix.size()) != kPrefix) return false;
  line.remove_prefix(kPrefix.size());
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  double v = 0;
  auto res = std::from_chars(line.data(), line.data() + line.size(), v);
  if (res.ec != std::errc() || !std::isfinite(v)) return false;
  *t = v;
  return true;
}

std::string event_line_json(const EventLogLine& line) {
  JsonWriter w;
  w.begin_object();
  w.kv("t", line.t);
  w.kv("lvl", line.lvl);
  w.kv("key", line.key);
  w.kv("ev", line.ev);
  w.kv("text", line.text);
  if (line.dur_s > 0) w.kv("dur", line.dur_s);
  if (!std::isnan(line.peak)) w.kv("peak", line.peak);
  w.end();
  return w.take();
}

void append_event(const std::string& path, const EventLogLine& line) {
  std::string json = event_line_json(line);
  std::lock_guard<std::mutex> lock(log_mutex());
  // One write per line; a line cut off earlier gets its own line feed first.
  append_record_line(path.c_str(), json);
}

void prune_events(const std::string& path, double now_wall_s) {
  std::lock_guard<std::mutex> lock(log_mutex());
  std::string text = read_whole_file(path);
  if (text.empty()) return;
  size_t pieces = 0;
  std::vector<std::string> lines = complete_lines(text, &pieces);
  const double oldest = now_wall_s - kEventKeepSeconds;
  std::vector<std::string> kept;
  kept.reserve(lines.size());
  for (std::string& line : lines) {
    double t = 0;
    if (scan_event_time(line, &t) && t >= oldest) kept.push_back(std::move(line));
  }
  size_t first = kept.size() > kEventKeepLines ? kept.size() - kEventKeepLines : 0;
  if (first == 0 && kept.size() == pieces) return;  // nothing to drop: no rewrite
  std::string out;
  for (size_t i = first; i < kept.size(); ++i) {
    out += kept[i];
    out += '\n';
  }
  write_file_atomically(path, out);  // best effort: a failure keeps the old file
}

std::string read_events_json(const std::string& state_dir, double now_wall_s) {
  std::string text;
  {
    std::lock_guard<std::mutex> lock(log_mutex());
    text = read_whole_file(state_dir + "/events.jsonl");
  }
  size_t pieces = 0;
  const double oldest = now_wall_s - kEventKeepSeconds;
  std::string out = "[";
  for (const std::string& line : complete_lines(text, &pieces)) {
    double t = 0;
    if (!scan_event_time(line, &t) || t < oldest) continue;
    if (out.size() > 1) out += ',';
    out += line;
  }
  out += ']';
  return out;
}

}  // namespace orvel::agent
