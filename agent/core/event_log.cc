#include "agent/core/event_log.h"

#include <mutex>
#include <vector>

#include "agent/core/agent_clock.h"
#include "agent/core/agent_files.h"
#include "agent/core/problem_log.h"
#include "common/base/num_parse.h"
#include "common/base/text.h"
#include "common/json/json_check.h"
#include "common/json/json_writer.h"
#include "platform/append_record.h"
#include "platform/atomic_file.h"
#include "platform/small_file.h"

namespace orvel::agent {
namespace {

// Calls `take` with each complete line of a stored file, without its line
// feed and without one trailing CR, and returns how many pieces the text
// splits into. The last piece counts only when a line feed ended it; a line
// that is not one whole JSON object (cut off, or damaged in the middle of
// the file) is skipped, since one would make the served array unreadable.
// Views into `text`, so a reader holds the file's text once.
template <typename Take>
size_t for_each_complete_line(std::string_view text, Take take) {
  size_t pieces = 0;
  size_t start = 0;
  while (start < text.size()) {
    const size_t lf = text.find('\n', start);
    ++pieces;
    if (lf == std::string_view::npos) break;  // no line feed: cut off
    std::string_view line = text.substr(start, lf - start);
    start = lf + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.back() != '}' || !is_json_object(line)) continue;
    take(line);
  }
  return pieces;
}

}  // namespace

bool scan_event_time(std::string_view line, double* t) {
  static constexpr std::string_view kPrefix = "{\"t\":";
  if (line.substr(0, kPrefix.size()) != kPrefix) return false;
  line.remove_prefix(kPrefix.size());
  const std::optional<double> v = parse_decimal_with_exponent(line);
  if (!v) return false;
  *t = *v;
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

EventLog::EventLog(std::string path) : path_(std::move(path)) {}

void EventLog::append(const EventLogLine& line) {
  if (path_.empty()) return;
  std::string json = event_line_json(line);
  std::lock_guard<std::mutex> lock(mutex_);
  // One write per line; a line cut off earlier gets its own line feed first.
  append_record_line(path_.c_str(), json);
}

void EventLog::append_note(double t, const std::string& lvl, const std::string& key, const std::string& text) {
  append({t, lvl, key, "start", text, 0, NAN});
}

void EventLog::prune(double now_wall_s) {
  if (path_.empty()) return;
  const std::string& path = path_;
  CappedRead outcome;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the newest part is read: a file grown far past what is kept is
    // cut back to it here.
    std::string text;
    bool cut = false;
    outcome = read_file_tail(path, kMaxEventsReadBytes, &text, &cut);
    if (outcome == CappedRead::kRead && !text.empty()) {
      const double oldest = now_wall_s - kEventKeepSeconds;
      std::vector<std::string_view> kept;
      const size_t pieces = for_each_complete_line(text, [&](std::string_view line) {
        double t = 0;
        if (scan_event_time(line, &t) && t >= oldest) kept.push_back(line);
      });
      const size_t first = kept.size() > kEventKeepLines ? kept.size() - kEventKeepLines : 0;
      if (first != 0 || kept.size() != pieces || cut) {
        std::string out;
        for (size_t i = first; i < kept.size(); ++i) {
          out += kept[i];
          out += '\n';
        }
        write_file_atomically(path, out);  // best effort: a failure keeps the old file
      }
    }
  }
  report_unusable_file(path, outcome, kMaxEventsReadBytes);
}

std::string EventLog::read_json(double now_wall_s) const {
  if (path_.empty()) return "[]";
  const std::string& path = path_;
  std::string text;
  bool cut = false;
  CappedRead outcome;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    outcome = read_file_tail(path, kMaxEventsReadBytes, &text, &cut);
  }
  report_unusable_file(path, outcome, kMaxEventsReadBytes);
  const double oldest = now_wall_s - kEventKeepSeconds;
  std::string out = "[";
  for_each_complete_line(text, [&](std::string_view line) {
    double t = 0;
    if (!scan_event_time(line, &t) || t < oldest) return;
    if (out.size() > 1) out += ',';
    // Lines are placed as stored; bytes that are not UTF-8 would make the
    // whole answer unreadable.
    if (is_valid_utf8(line)) out += line;
    else out += sanitize_utf8(line);
  });
  out += ']';
  return out;
}

void set_problem_log(EventLog& events, AgentClock& clock) {
  set_problem_note(
      [&events, &clock](const std::string& text) { events.append_note(clock.wall_s(), "warn", "agent", text); });
}

}  // namespace orvel::agent
