#include "tester/data/run_store.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <optional>

#include "common/base/num_parse.h"
#include "common/http/file_body.h"
#include "common/json/flat_json.h"
#include "common/json/json_check.h"
#include "common/json/json_writer.h"
#include "common/tester_data/line_files.h"
#include "platform/fd_io.h"
#include "platform/small_file.h"
#include "tester/plan/step.h"

namespace orvel::tester {

namespace {

std::string run_file_path(const std::string& runs_dir, std::string_view id) {
  std::string path = runs_dir;
  path += '/';
  path += id;
  path += ".jsonl";
  return path;
}

constexpr std::string_view kSummaryMarker = "\"ev\":\"summary\"";
constexpr size_t kHistoryLimit = 100;
// The run header holds the plan: a few KiB.
constexpr size_t kMaxHeaderBytes = 1 << 20;
// The summary is the run file's last line; a few KiB even for a run full of
// errors.
constexpr size_t kSummaryScanBytes = 4 << 20;

// The "group" texts of the plan of this header, in plan order; none when
// it holds no plan.
std::vector<std::string_view> header_group_names(std::string_view header) {
  static constexpr std::string_view kGroup = "\"group\":\"";
  std::vector<std::string_view> out;
  const size_t plan = header.find("\"plan\":[");
  if (plan == std::string_view::npos) return out;
  for (size_t at = header.find(kGroup, plan); at != std::string_view::npos;
       at = header.find(kGroup, at + kGroup.size())) {
    const std::string_view rest = header.substr(at + kGroup.size());
    out.push_back(rest.substr(0, rest.find('"')));
  }
  return out;
}

// Whether the run of this header tested the card: a plan of processor, RAM
// and disk groups alone did not. A plan that names no group at all (a file
// none of our testers wrote) is taken to have, so the card's name stays.
bool header_tests_card(std::string_view header) {
  const std::vector<std::string_view> names = header_group_names(header);
  return names.empty() || std::any_of(names.begin(), names.end(), [](std::string_view name) {
           const std::optional<StepGroup> group = parse_step_group(name);
           return group && !needs_no_gpu(*group);
         });
}

// The devices the plan of this header tests, as HistoryEntry::devices.
std::vector<std::string> header_devices(std::string_view header) {
  std::vector<std::string> out;
  for (const std::string_view name : header_group_names(header)) {
    const std::optional<StepGroup> group = parse_step_group(name);
    if (!group) continue;
    std::string device = needs_no_gpu(*group) ? tested_device(*group) : "gpu";
    if (std::find(out.begin(), out.end(), device) == out.end()) out.push_back(std::move(device));
  }
  return out;
}

}  // namespace

std::string event_envelope(size_t n, int step, double t, std::string_view event) {
  char num[400];
  std::string out = "{\"n\":";
  out.append(num, std::to_chars(num, num + sizeof num, n).ptr);
  out += ",\"s\":";
  out.append(num, std::to_chars(num, num + sizeof num, step).ptr);
  out += ",\"t\":";
  // Fixed two decimals as "%.2f" prints them, without depending on a locale.
  out.append(num, std::to_chars(num, num + sizeof num, t, std::chars_format::fixed, 2).ptr);
  out += ",\"d\":";
  out += event;
  out += '}';
  return out;
}

std::string runs_folder(const std::string& data_dir) { return data_dir + "/runs"; }

RunFile create_run_file(const std::string& runs_dir, const std::string& base_id, std::string& id,
                        std::string& error) {
  // Two runs started within one second share a base id; the suffix keeps the
  // earlier run's file.
  int err = 0;
  std::string path;
  for (int n = 1; n <= 10000; ++n) {
    std::string candidate = n == 1 ? base_id : base_id + "-" + std::to_string(n);
    path = run_file_path(runs_dir, candidate);
    RunFile file = create_new_file(path, err);
    if (file) {
      id = std::move(candidate);
      error.clear();
      return file;
    }
    if (err != EEXIST) break;
  }
  id = base_id;
  error = "cannot create the run file " + path + ": " + std::generic_category().message(err);
  return RunFile();
}

std::string write_run_line(const RunFile& file, std::string_view line) {
  std::string text;
  text.reserve(line.size() + 1);
  text.append(line);
  text += '\n';
  const int err = write_all(file.get(), text);
  return err == 0 ? std::string() : std::generic_category().message(err);
}

bool is_report_id(std::string_view id) {
  if (id.empty() || id.size() > 40) return false;
  for (char c : id) {
    if (c != '-' && (c < '0' || c > '9')) return false;
  }
  return true;
}

std::shared_ptr<HttpBodySource> open_report(const std::string& runs_dir, std::string_view id) {
  if (!is_report_id(id)) return nullptr;
  return open_file_body(run_file_path(runs_dir, id), kMaxReportBytes);
}

std::string state_body(const std::string& status, const std::string& id, const std::string& preset, int step,
                       double stop_temp, const std::string& plan_text, const std::vector<std::string>& events,
                       uint64_t since, const std::vector<int>& will_skip) {
  std::string out = "{\"status\":" + json_quote(status) + ",\"id\":" + json_quote(id) +
                    ",\"preset\":" + json_quote(preset) + ",\"step\":" + std::to_string(step) +
                    ",\"stop_temp\":" + std::to_string(clamp_to_ll(stop_temp, -1000000, 1000000, 0)) +
                    ",\"plan\":" + plan_text;
  if (!will_skip.empty()) {
    out += ",\"will_skip\":[";
    for (size_t i = 0; i < will_skip.size(); ++i) {
      if (i != 0) out += ',';
      out += std::to_string(will_skip[i]);
    }
    out += ']';
  }
  out += ",\"total\":" + std::to_string(events.size()) + ",\"events\":[";
  for (uint64_t i = since; i < events.size(); ++i) {
    if (i != since) out += ',';
    out += events[static_cast<size_t>(i)];
  }
  out += "]}";
  return out;
}

HistoryEntry history_entry(std::string id, std::string_view header, std::string_view summary,
                           std::string_view last_event) {
  HistoryEntry e;
  e.id = std::move(id);
  e.preset = json_get_string(header, "preset");
  const size_t gpu = header.find("\"gpu\":{");
  if (gpu != std::string_view::npos && header_tests_card(header)) e.gpu = json_get_string(header.substr(gpu), "name");
  e.started = json_get_number(header, "started", 0);
  e.verdict = summary.empty() ? "incomplete" : json_get_string(summary, "verdict");
  if (!summary.empty()) {
    e.duration = json_get_number(summary, "duration", 0);
  } else {
    // Cut to whole seconds as the summary's duration is. The envelope's "t"
    // comes before its event, so the first one found is the envelope's.
    const double t = json_get_number(last_event, "t", 0);
    e.duration = t > 0 ? std::trunc(std::min(t, 1e12)) : 0;
  }
  e.host = json_get_string(header, "host");
  e.reason = summary.empty() ? "" : json_get_string(summary, "reason");
  e.devices = header_devices(header);
  return e;
}

void read_run_outline(const std::string& path, std::string& header, std::string& summary, std::string& last_event) {
  header = read_first_line(path, kMaxHeaderBytes);
  summary.clear();
  last_event.clear();
  LineScan scan;
  scan.max_line_bytes = kSummaryScanBytes;
  scan.max_scan_bytes = kSummaryScanBytes;
  std::vector<std::string> last = last_lines_where(
      path, scan, [](std::string_view line) { return line.find(kSummaryMarker) != std::string_view::npos; });
  // The header itself never is the summary.
  if (!last.empty() && last.front() != header) summary = std::move(last.front());
  if (!summary.empty() || header.empty()) return;
  last = last_lines_where(path, scan, [](std::string_view line) { return is_json_object(line); });
  if (!last.empty()) last_event = std::move(last.front());
}

std::vector<std::string> newest_run_ids(const std::string& runs_dir, size_t limit) {
  static constexpr std::string_view kExtension = ".jsonl";
  std::vector<std::string> ids;
  for (const std::string& name : list_folder(runs_dir)) {
    if (name.size() <= kExtension.size() || !name.ends_with(kExtension)) continue;
    std::string id = name.substr(0, name.size() - kExtension.size());
    if (is_report_id(id)) ids.push_back(std::move(id));
  }
  std::sort(ids.begin(), ids.end(), std::greater<>());
  if (ids.size() > limit) ids.resize(limit);
  return ids;
}

std::string history_json(const std::string& runs_dir) {
  JsonWriter w;
  w.begin_array();
  std::string header, summary, last_event;
  for (std::string& id : newest_run_ids(runs_dir, kHistoryLimit)) {
    read_run_outline(run_file_path(runs_dir, id), header, summary, last_event);
    const HistoryEntry e = history_entry(std::move(id), header, summary, last_event);
    w.begin_object();
    w.kv("id", e.id).kv("preset", e.preset).kv("gpu", e.gpu).kv("started", e.started);
    w.kv("verdict", e.verdict).kv("duration", e.duration).kv("host", e.host).kv("reason", e.reason);
    w.key("devices").begin_array();
    for (const std::string& d : e.devices) w.value(d);
    w.end().end();
  }
  w.end();
  return w.take();
}

}  // namespace orvel::tester
