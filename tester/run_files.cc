/*
 * Records a run's events and builds the JSON bodies read from it. Each event is wrapped by
 * event_envelope, admitted, noted or dropped by event_budget, kept in `events` and written as one
 * line of the run file. After the first failed write only summary lines are written again, and the
 * failure is reported once as an error event. Every *_locked function expects its caller to hold
 * state_lock; the public ones take it themselves.
 */
#include <cmath>
#include <cstdio>

#include "common/json/flat_json.h"
#include "common/json/json_writer.h"
#include "tester/runner.h"

namespace orvel::tester {

namespace {

// Matched as raw text inside the event, so a summary is recognised without parsing it.
constexpr char kSummaryMarker[] = "\"ev\":\"summary\"";

// Keeps one decimal: 12.34 s becomes 123.4, rounds to 123 and gives 12.3.
double round_tenth(double seconds) { return std::round(seconds * 10) / 10; }

void write_raw_array(JsonWriter& w, const std::vector<std::string>& items, size_t limit) {
  w.begin_array();
  for (size_t i = 0; i < items.size() && i < limit; ++i) w.raw(items[i]);
  w.end();
}

}  // namespace

void Runner::emit_event(int step, const std::string& event) {
  std::lock_guard<std::mutex> lk(state_lock);
  // Outside a run only the summary is recorded (it follows the last step).
  if (!running.load() && event.find(kSummaryMarker) == std::string::npos) return;
  emit_limited_event_locked(step, event);
}

void Runner::emit_event_locked(int step, const std::string& event) {
  // The index is the count of events already stored, so it equals the event's position in
  // `events`, the same position that `since` in state_json counts from.
  std::string line = event_envelope(events.size(), step, wall_seconds() - run_start, event);
  // The event is stored whatever the budget says; its bytes, including the line feed written after
  // it, are still counted.
  event_budget.record_anyway(step, line.size() + 1);
  store_event_locked(step, std::move(line), false);
}

void Runner::emit_limited_event_locked(int step, const std::string& event) {
  std::string line = event_envelope(events.size(), step, wall_seconds() - run_start, event);
  // Whether is_kept_event accepts the event's "ev" kind is passed to the budget, which picks one
  // of the three outcomes below.
  switch (event_budget.admit(step, line.size() + 1, is_kept_event(json_get_string(event, "ev")))) {
    case EventBudget::Admission::kRecord:
      store_event_locked(step, std::move(line), false);
      return;
    case EventBudget::Admission::kNotice:
      // The refused event is replaced by the budget's notice, stored through the path that always
      // records.
      emit_event_locked(step, event_budget.notice());
      return;
    case EventBudget::Admission::kDrop:
      return;
  }
}

void Runner::store_event_locked(int step, std::string line, bool summary) {
  std::string why;
  if (!run_file_failed) {
    why = write_run_line(run_file, line);
  } else if (summary) {
    // Space may have come back. The line feed ends a line the failed write
    // may have cut; an empty line is passed over by every reader.
    write_run_line(run_file, "\n" + line);
  }
  // The line is kept in memory even when the file write failed, so the state body still shows it.
  events.push_back(std::move(line));
  if (!why.empty()) {
    // Set before the failure is noted: the error event that follows is stored through this
    // function again and must then skip the write instead of retrying it.
    run_file_failed = true;
    note_record_failure_locked(step, "the run file " + run_file_path, why);
  }
}

void Runner::note_record_failure_locked(int step, const std::string& what, const std::string& why) {
  // Each target is reported once; a repeated failure of the same file adds nothing.
  if (!failed_records.insert(what).second) return;
  const std::string msg = "cannot write " + what + (why.empty() ? "" : ": " + why);
  // Only the first failure reaches the summary's record_error.
  if (record_error.empty()) record_error = msg;
  JsonWriter w;
  w.begin_object().kv("ev", "error").kv("msg", msg).end();
  emit_event_locked(step, w.str());
  if (terminal.load()) {
    std::fprintf(stderr, "orvel-gpu: %s\n", msg.c_str());
    std::fflush(stderr);
  }
}

std::string Runner::summary_json(const std::string& verdict, const std::string& reason) {
  std::lock_guard<std::mutex> lk(state_lock);
  return summary_json_locked(verdict, reason);
}

std::string Runner::summary_json_locked(const std::string& verdict, const std::string& reason) {
  JsonWriter w;
  w.begin_object();
  w.kv("ev", "summary");
  w.kv("verdict", verdict);
  w.kv("reason", reason);
  // Whole seconds: the cast truncates, so 59.9 s gives 59.
  w.kv("duration", static_cast<long long>(wall_seconds() - run_start));
  w.kv("crashes", crashes);
  w.kv("skipped", skipped);
  w.kv("vram_errors", static_cast<unsigned long long>(vram_errors));
  w.kv("pcie_errors", static_cast<unsigned long long>(pcie_errors));
  w.key("bad_sms").begin_object();
  for (const auto& [sm, st] : sm_stats) {
    // Only SMs with a mismatch or a crash are listed, each keyed by its index as a decimal string.
    if (st.mismatch == 0 && st.crash == 0) continue;
    w.key(std::to_string(sm).c_str()).begin_object();
    w.kv("mismatch", static_cast<unsigned long long>(st.mismatch));
    w.kv("crash", st.crash);
    w.kv("events", st.events);
    w.kv("first_t", round_tenth(st.first_t));
    w.kv("last_t", round_tenth(st.last_t));
    w.kv("first_step", st.first_step);
    w.kv("first_temp", st.first_temp);
    w.kv("first_clk", st.first_clk);
    w.kv("first_power", st.first_power);
    w.end();
  }
  w.end();
  w.kv("isolated", static_cast<unsigned long long>(isolated.size()));
  w.key("crash_list");
  // At most kSummaryCrashEntries crash entries; the sys results and errors below are written in
  // full.
  write_raw_array(w, crash_list, kSummaryCrashEntries);
  w.key("xid").begin_array().end();
  w.key("bad_cpus").begin_object();
  // Unlike bad_sms, every CPU with an entry in cpu_stats is listed.
  for (const auto& [cpu, st] : cpu_stats) {
    w.key(std::to_string(cpu).c_str()).begin_object();
    w.kv("mismatch", static_cast<unsigned long long>(st.mismatch));
    w.kv("crash", st.crash);
    w.kv("first_step", st.first_step);
    w.end();
  }
  w.end();
  w.kv("ram_errors", static_cast<unsigned long long>(ram_errors));
  w.kv("disk_errors", static_cast<unsigned long long>(disk_errors));
  w.key("sys");
  write_raw_array(w, sys_results, sys_results.size());
  w.key("errors");
  write_raw_array(w, errors_list, errors_list.size());
  // Each of these results is raw JSON and appears under its key only when one was recorded.
  for (const auto& [name, line] : {std::pair<const char*, const std::string*>{"perf", &perf_result},
                                   {"vram", &vram_result},
                                   {"pcie", &pcie_result}}) {
    if (line->empty()) continue;
    w.key(name).raw(*line);
  }
  if (!record_error.empty()) w.kv("record_error", record_error);
  w.end();
  return w.take();
}

std::string Runner::last_summary() {
  std::lock_guard<std::mutex> lk(state_lock);
  return summary_text;
}

std::string Runner::state_json(uint64_t since) {
  std::lock_guard<std::mutex> lk(state_lock);
  // While a run is active the status reads "running" whatever `status` holds.
  return state_body(running.load() ? "running" : status, run_id, preset, current_step, stop_temp.load(), plan_text,
                    events, since);
}

std::string Runner::history_json() { return tester::history_json(runs_folder(data_dir)); }

std::shared_ptr<HttpBodySource> Runner::open_report(const std::string& id) {
  return tester::open_report(runs_folder(data_dir), id);
}

}  // namespace orvel::tester
