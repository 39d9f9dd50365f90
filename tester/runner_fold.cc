/*
 * Folds the JSON lines a worker prints during a step into the Runner's run state. on_worker_line
 * reads each line's "ev" field and dispatches under state_lock. GPU and CPU tick and isolation
 * lines become per-unit incidents through record_sm_incident_locked and
 * record_cpu_incident_locked. Result lines update error sums and the stored results, and crash
 * lines count a crash. Both record helpers expect state_lock to be held, update per-unit stats,
 * append core records and echo to the terminal when terminal is set. current_cpu, set by a
 * cpu_iso_start line, names the processor that a later crash in a cpu_iso step is charged to.
 */
#include <cmath>
#include <cstdio>

#include "common/json/json_writer.h"
#include "common/json/flat_json.h"
#include "common/tester_data/records.h"
#include "tester/runner.h"

namespace orvel::tester {

namespace {

// Once sm_records reaches this, further SM incidents still update sm_stats and errors_list but
// write no core record.
constexpr int kMaxSmRecordsPerRun = 3000;
// Caps errors_list; incidents beyond it still count in the per-unit stats.
constexpr size_t kMaxErrorEntries = 500;
constexpr char kRamErrorMsg[] = "erori la verificarea memoriei";

// rfind starting at position 0 can only match at index 0, so this tests the prefix without
// scanning the rest of s.
bool begins_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

void Runner::on_worker_line(int, const Step& step, const std::string& line) {
  const std::string ev = json_get_string(line, "ev");
  std::lock_guard<std::mutex> lk(state_lock);
  if (ev == "tick") {
    // A tick with no "bad" object returns before any map parsing.
    if (line.find("\"bad\":{") == std::string::npos) return;
    for (const auto& [sm, n] : json_get_count_map(line, "bad")) record_sm_incident_locked(sm, n, false, step);
  } else if (ev == "iso_start") {
    current_sm = number_to_int(json_get_number(line, "sm", -1), -1);
  } else if (ev == "iso") {
    const int sm = number_to_int(json_get_number(line, "sm", -1), -1);
    // The isolated SM's own mismatch count; it is 0 when the field is absent.
    const auto mismatch = number_to_count(json_get_number(line, "mismatch", 0));
    const auto bad = json_get_count_map(line, "bad");
    // The worker lists the isolated SM in "bad" too when it mismatched: count
    // it once.
    if (sm >= 0 && mismatch != 0 && bad.count(sm) == 0) record_sm_incident_locked(sm, mismatch, false, step);
    for (const auto& [k, n] : bad) record_sm_incident_locked(k, n, false, step);
    // Every SM named by an iso line is marked isolated, whether or not it mismatched.
    if (sm >= 0) isolated.insert(sm);
  } else if (ev == "cpu_tick") {
    // The quote after the brace also skips an empty map: cpu_all writes "badcpu":{} on its
    // once-a-second ticks, so those ticks return here.
    if (line.find("\"badcpu\":{\"") == std::string::npos) return;
    for (const auto& [cpu, n] : json_get_count_map(line, "badcpu")) record_cpu_incident_locked(cpu, n, false, step);
  } else if (ev == "cpu_iso_start") {
    current_cpu = number_to_int(json_get_number(line, "cpu", -1), -1);
  } else if (ev == "cpu_iso") {
    const auto n = number_to_count(json_get_number(line, "mismatch", 0));
    // A zero mismatch records nothing, and a missing cpu reads -1, which
    // record_cpu_incident_locked drops.
    if (n != 0) record_cpu_incident_locked(number_to_int(json_get_number(line, "cpu", -1), -1), n, false, step);
  } else if (ev == "result") {
    const std::string kind = json_get_string(line, "kind");
    // The cpu_ prefix covers the cpu_single_<kind> and cpu_<kind> results of the CPU tests; those
    // lines carry "mismatch" rather than "errors", so errors reads 0 for them and no core record
    // follows.
    if (kind == "ram" || kind == "disk" || begins_with(kind, "cpu_")) {
      const auto errors = number_to_count(json_get_number(line, "errors", 0));
      if (kind == "ram") ram_errors += errors;
      if (kind == "disk") disk_errors += errors;
      // A worker that repeats its result line does not grow the summary and
      // the results file without bound; the error sums above still count.
      if (sys_results.size() < kMaxSysResults) {
        sys_results.push_back(line);
        append_result_locked(line, step, run_id);
      }
      if (errors != 0) {
        // RAM errors get the fixed kRamErrorMsg text; the other kinds take the line's "label"
        // field.
        const std::string msg = kind == "ram" ? std::string(kRamErrorMsg) : json_get_string(line, "label");
        append_core_record_locked(result_core_record(wall_seconds(), run_id, kind, errors, step.label,
                                              json_get_string(line, "path"), msg));
      }
    } else if (kind == "perf") {
      // perf, vram and pcie keep only the latest line, while the vram and pcie error counts still
      // add up across lines.
      perf_result = line;
    } else if (kind == "vram") {
      vram_result = line;
      vram_errors += number_to_count(json_get_number(line, "errors", 0));
    } else if (kind == "pcie") {
      pcie_result = line;
      pcie_errors += number_to_count(json_get_number(line, "errors", 0));
    }
  } else if (ev == "crash") {
    // Quoted once so that either crash entry can embed it as a JSON string.
    const std::string msg = json_quote(json_get_string(line, "msg"));
    // In a cpu_iso step the crash goes to the last processor named by cpu_iso_start. With
    // current_cpu at -1 the incident is dropped, but the crash is still counted and listed with
    // cpu -1.
    if (step.group == "cpu_iso") {
      record_cpu_incident_locked(current_cpu, 0, true, step);
      ++crashes;
      if (crash_list.size() < kSummaryCrashEntries) {
        crash_list.push_back("{\"step\":" + json_quote(step.id) + ",\"cpu\":" + std::to_string(current_cpu) +
                             ",\"msg\":" + msg + "}");
      }
    } else {
      // Without a "target" field this is -1: record_sm_incident_locked then skips sm_stats but
      // still adds an errors_list entry with sm -1.
      const int target = number_to_int(json_get_number(line, "target", -1), -1);
      record_sm_incident_locked(target, 0, true, step);
      ++crashes;
      if (crash_list.size() < kSummaryCrashEntries) {
        crash_list.push_back("{\"step\":" + json_quote(step.id) + ",\"sm\":" + std::to_string(target) +
                             ",\"msg\":" + msg + "}");
      }
    }
  }
}

void Runner::record_sm_incident_locked(int sm, uint64_t n, bool crash, const Step& step) {
  // A zero count without a crash is not an incident.
  if (n == 0 && !crash) return;
  const double now = wall_seconds();
  // x, the seconds since run_start, goes into the stats and errors_list; the wall time now goes
  // into the core record.
  const double x = now - run_start;
  if (sm >= 0) {
    SmStat& st = sm_stats[sm];
    st.mismatch += n;
    if (crash) ++st.crash;
    // A negative first_t marks an SM with no incident yet, so the step and the last_* readings are
    // kept only from its first incident.
    if (st.first_t < 0) {
      st.first_t = x;
      st.first_step = step.label;
      st.first_temp = last_temp;
      st.first_clk = last_clk;
      st.first_power = last_power;
    }
    ++st.events;
    st.last_t = x;
    if (sm_records < kMaxSmRecordsPerRun) {
      ++sm_records;
      append_core_record_locked(sm_core_record(now, run_id, sm, crash ? "crash" : "mismatch", n, step.label, last_clk,
                                        last_temp, last_power));
    }
  }
  if (errors_list.size() < kMaxErrorEntries) {
    JsonWriter w;
    // Rounds t to one decimal: x = 12.345 gives 123.45, which rounds to 123 and yields 12.3.
    w.begin_object().kv("t", std::round(x * 10) / 10).kv("step", step.label).kv("sm", sm);
    w.kv("n", static_cast<unsigned long long>(n)).kv("crash", crash);
    w.kv("temp", last_temp).kv("clk", last_clk).kv("power", last_power).end();
    errors_list.push_back(w.take());
  }
  if (terminal.load()) {
    std::printf("    ! %s SM %d  la %.1f s, %s, %.0f MHz, %.0f C\n", crash ? "blocare" : "eroare", sm, x,
                step.label.c_str(), last_clk, last_temp);
    std::fflush(stdout);
  }
}

// Unlike the SM path, a negative cpu is dropped entirely, and CPU core records have no per-run
// cap.
void Runner::record_cpu_incident_locked(int cpu, uint64_t n, bool crash, const Step& step) {
  if (cpu < 0 || (n == 0 && !crash)) return;
  const double now = wall_seconds();
  const double x = now - run_start;
  SmStat& st = cpu_stats[cpu];
  st.mismatch += n;
  if (crash) ++st.crash;
  if (st.first_t < 0) {
    st.first_t = x;
    st.first_step = step.label;
  }
  ++st.events;
  st.last_t = x;
  append_core_record_locked(cpu_core_record(now, run_id, cpu, crash ? "crash" : "mismatch", n, step.label));
  if (terminal.load()) {
    std::printf("    ! procesor: firul %d %s (%s)\n", cpu, crash ? "a blocat testul" : "a dat rezultate greșite",
                step.label.c_str());
    std::fflush(stdout);
  }
}

}  // namespace orvel::tester
