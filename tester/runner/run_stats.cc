#include "tester/runner/run_stats.h"

#include <algorithm>
#include <cmath>

#include "common/json/flat_json.h"
#include "common/json/json_writer.h"
#include "common/tester_data/records.h"
#include "tester/worker/worker_tests.h"

namespace orvel::tester {

namespace {

constexpr char kRamErrorMsg[] = "erori la verificarea memoriei";

bool begins_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Whether a result of `kind` ends a test that ran to its end over every SM and
// whose clean run proves them all: an all-SM stress test of such a kind, or
// the one-SM-at-a-time test of one ("isolate_<kind>").
bool proves_all_sms(std::string_view kind) {
  if (begins_with(kind, "isolate_")) kind.remove_prefix(std::string_view("isolate_").size());
  const WorkerTest* test = find_stress_test(kind);
  return test != nullptr && test->proves_all_sms;
}

double round_tenth(double seconds) { return std::round(seconds * 10) / 10; }

void write_raw_array(JsonWriter& w, const std::vector<std::string>& items) {
  w.begin_array();
  for (const std::string& item : items) w.raw(item);
  w.end();
}

}  // namespace

void RunStats::fold(const Step& step, std::string_view line, double now_s, const GpuReadings& readings,
                    FoldEffects& effects) {
  const std::string ev = json_get_string(line, "ev");
  auto sm_incident = [&](int sm, uint64_t n, bool crash) {
    record_incident(false, sm, n, crash, step, now_s, readings, effects);
  };
  auto cpu_incident = [&](int cpu, uint64_t n, bool crash) {
    record_incident(true, cpu, n, crash, step, now_s, readings, effects);
  };
  if (ev == "tick") {
    // The video memory test's count so far, as the RAM test's ticks below.
    if (json_get_string(line, "kind") == "vram")
      vram_tick_errors_ = std::max(vram_tick_errors_, number_to_count(json_get_number(line, "errors", 0)));
    if (line.find("\"bad\":{") != std::string_view::npos) {
      for (const auto& [sm, n] : json_get_count_map(line, "bad")) sm_incident(sm, n, false);
    }
    record_unknown_sm_errors(step, line, now_s, readings, effects);
  } else if (ev == "iso_start") {
    current_sm_ = number_to_int(json_get_number(line, "sm", -1), -1);
  } else if (ev == "iso") {
    const int sm = number_to_int(json_get_number(line, "sm", -1), -1);
    const auto mismatch = number_to_count(json_get_number(line, "mismatch", 0));
    const auto bad = json_get_count_map(line, "bad");
    // The worker lists the isolated SM in "bad" too when it mismatched: count
    // it once.
    if (sm >= 0 && mismatch != 0 && bad.count(sm) == 0) sm_incident(sm, mismatch, false);
    for (const auto& [k, n] : bad) sm_incident(k, n, false);
    record_unknown_sm_errors(step, line, now_s, readings, effects);
    if (sm >= 0) isolated_.insert(sm);
  } else if (ev == "cpu_tick") {
    if (line.find("\"badcpu\":{\"") == std::string_view::npos) return;
    for (const auto& [cpu, n] : json_get_count_map(line, "badcpu")) cpu_incident(cpu, n, false);
  } else if (ev == "ram_tick") {
    // The count so far of the whole test, not of this tick: what it adds
    // goes on record now, so that a test that never ends (a quit at once, a
    // machine that freezes) has its errors on record all the same.
    ram_tick_errors_ = std::max(ram_tick_errors_, number_to_count(json_get_number(line, "errors", 0)));
    record_ram_errors(step, ram_tick_errors_, now_s, effects);
  } else if (ev == "error") {
    if (step_error_.empty()) step_error_ = json_get_string(line, "msg");
  } else if (ev == "cpu_iso_start") {
    current_cpu_ = number_to_int(json_get_number(line, "cpu", -1), -1);
  } else if (ev == "cpu_iso") {
    const auto n = number_to_count(json_get_number(line, "mismatch", 0));
    if (n != 0) cpu_incident(number_to_int(json_get_number(line, "cpu", -1), -1), n, false);
  } else if (ev == "result") {
    const std::string kind = json_get_string(line, "kind");
    if (kind == "ram" || kind == "disk" || begins_with(kind, "cpu_")) {
      const auto errors = number_to_count(json_get_number(line, "errors", 0));
      if (kind == "ram") ram_errors_ += errors;
      if (kind == "disk") disk_errors_ += errors;
      if (kind == "ram" || kind == "disk") step_result_seen_ = true;
      // A worker that repeats its result line does not grow the summary and
      // the results file without bound; the error sums above still count.
      if (sys_results_.size() < kMaxSysResults) {
        sys_results_.emplace_back(line);
        effects.records.push_back({DataFile::kResults, results_record(now_s, run_id_, step.label, line)});
      }
      if (kind == "ram") {
        // The result carries every error of the test: on record goes what
        // its ticks did not put there.
        record_ram_errors(step, errors, now_s, effects);
        ram_tick_errors_ = ram_recorded_errors_ = 0;
      } else if (errors != 0) {
        const std::string path = json_get_string(line, "path");
        keep_whole_result_record(
            result_core_record(now_s, run_id_, kind, errors, step.label, path, json_get_string(line, "label")),
            effects);
      }
    } else if (proves_all_sms(kind)) {
      // Kept in the results file, so that the pages know the card was tested
      // after runs they no longer see; not a system result. One record per
      // step, however often a worker repeats its line.
      if (all_sm_result_steps_.insert(step.id).second)
        effects.records.push_back({DataFile::kResults, results_record(now_s, run_id_, step.label, line)});
    } else if (kind == "perf") {
      perf_result_ = line;
    } else if (kind == "vram") {
      vram_result_ = line;
      vram_errors_ += number_to_count(json_get_number(line, "errors", 0));
      vram_tick_errors_ = 0;
    } else if (kind == "pcie") {
      pcie_result_ = line;
      pcie_errors_ += number_to_count(json_get_number(line, "errors", 0));
    }
  } else if (ev == "crash") {
    step_crashed_ = true;
    const std::string msg = json_get_string(line, "msg");
    int unit = -1;
    if (step.group == StepGroup::kCpuIso) {
      unit = current_cpu_;
      cpu_incident(unit, 0, true);
      record_crash_entry(step, "cpu", unit, msg);
    } else {
      unit = number_to_int(json_get_number(line, "target", -1), -1);
      sm_incident(unit, 0, true);
      record_crash_entry(step, "sm", unit, msg);
    }
    if (unit < 0) record_unitless_crash(step, msg, now_s, readings, effects);
  }
}

void RunStats::end_step(const Step& step, StepStatus status, double now_s, FoldEffects& effects) {
  vram_errors_ += vram_tick_errors_;
  vram_tick_errors_ = 0;
  ram_errors_ += ram_tick_errors_;
  record_ram_errors(step, ram_tick_errors_, now_s, effects);
  ram_tick_errors_ = ram_recorded_errors_ = 0;

  const std::string dev = tested_device(step.group);
  if ((dev == "ram" || dev == "disk") && !step_result_seen_ && !step_crashed_ &&
      (status == StepStatus::kStopped || status == StepStatus::kError)) {
    std::string path;
    if (dev == "disk") {
      const auto at = std::find(step.args.begin(), step.args.end(), "--path");
      if (at != step.args.end() && at + 1 != step.args.end()) path = *(at + 1);
    }
    const bool stopped = status == StepStatus::kStopped;
    effects.records.push_back({DataFile::kResults, end_record(now_s, run_id_, step.label, dev, path, to_text(status),
                                                              stopped ? std::string() : step_error_)});
  }
  step_result_seen_ = step_crashed_ = false;
  step_error_.clear();
}

void RunStats::record_ram_errors(const Step& step, uint64_t counted, double now_s, FoldEffects& effects) {
  if (counted <= ram_recorded_errors_) return;
  if (keep_whole_result_record(
          result_core_record(now_s, run_id_, "ram", counted - ram_recorded_errors_, step.label, "", kRamErrorMsg),
          effects))
    ram_recorded_errors_ = counted;
}

// A record that holds the whole count of a result (or a RAM test's count
// that no earlier record holds): past the class's limit it is kept all the
// same, unmarked, within the bound of the run's results.
bool RunStats::keep_whole_result_record(std::string record, FoldEffects& effects) {
  if (whole_result_records_ < kMaxSysResults) {
    ++whole_result_records_;
    if (other_core_records_ < kMaxOtherCoreRecordsPerRun) ++other_core_records_;
    effects.records.push_back({DataFile::kCores, std::move(record)});
    return true;
  }
  if (!core_records_dropped_) effects.core_records_dropped = core_records_dropped_ = true;
  return false;
}

// Wrong results that the worker found on SM ids that are not the card's
// ("bad_unknown_sm"): errors of the card, on record as one of its places
// without an SM, so that they can never make up new SMs.
void RunStats::record_unknown_sm_errors(const Step& step, std::string_view line, double now_s,
                                        const GpuReadings& readings, FoldEffects& effects) {
  const uint64_t n = number_to_count(json_get_number(line, "bad_unknown_sm", 0));
  if (n == 0) return;
  unknown_sm_errors_ += n;
  std::string record = admit_core_record(
      true, "gpu:test:" + step.label,
      unitless_mismatch_record(now_s, run_id_, n, step.label, readings.clock_mhz, readings.temp_c, readings.power_w),
      effects);
  if (!record.empty()) effects.records.push_back({DataFile::kCores, std::move(record)});
  record_incident(false, -1, n, false, step, now_s, readings, effects);
}

std::string core_records_dropped_notice() {
  JsonWriter w;
  w.begin_object().kv("ev", "log");
  w.kv("text", "incident records dropped: more than " + std::to_string(kMaxSmRecordsPerRun) +
                   " in this run; each unit keeps its first, and the summary still counts every incident");
  w.end();
  return w.take();
}

// A crash that no unit took the blame for stays on record all the same, as
// one of the device that the step tests.
void RunStats::record_unitless_crash(const Step& step, std::string_view msg, double now_s, const GpuReadings& readings,
                                     FoldEffects& effects) {
  const std::string dev = tested_device(step.group);
  // The device's place without a unit, by the step's label, is a unit of its
  // own: two disks tested by two steps are two units.
  std::string record = admit_core_record(dev.empty(), (dev.empty() ? "gpu" : dev) + ":test:" + step.label,
                                         unitless_crash_record(now_s, run_id_, dev, step.label, std::string(msg),
                                                               readings.clock_mhz, readings.temp_c, readings.power_w),
                                         effects);
  if (!record.empty()) effects.records.push_back({DataFile::kCores, std::move(record)});
}

std::string RunStats::admit_core_record(bool gpu, const std::string& unit, std::string record, FoldEffects& effects) {
  int& count = gpu ? sm_records_ : other_core_records_;
  const int limit = gpu ? kMaxSmRecordsPerRun : kMaxOtherCoreRecordsPerRun;
  if (count < limit) {
    ++count;
    return record;
  }
  // Past the limit a unit keeps its first record as it is, and its second
  // marked "capped": that mark tells the readers that this run drops the
  // unit's later records, so that its count on record is only part of the
  // run's.
  auto it = units_past_limit_.find(unit);
  if (it == units_past_limit_.end()) {
    int& units_past = gpu ? sm_units_past_limit_ : other_units_past_limit_;
    if (units_past < kMaxUnitsPastRecordLimit) {
      ++units_past;
      units_past_limit_.emplace(unit, 1);
      return record;
    }
  } else if (it->second == 1) {
    it->second = 2;
    return capped_core_record(std::move(record));
  }
  if (!core_records_dropped_) effects.core_records_dropped = core_records_dropped_ = true;
  return "";
}

void RunStats::record_crash_entry(const Step& step, const char* unit_key, int unit, std::string_view msg) {
  ++crashes_;
  if (crash_list_.size() >= kSummaryCrashEntries) return;
  JsonWriter w;
  w.begin_object().kv("step", step.id).kv(unit_key, unit).kv("msg", msg).end();
  crash_list_.push_back(w.take());
}

// SM and CPU incidents count alike, and the records of each are bounded per
// run; an SM also keeps the GPU readings of its first incident and enters the
// error list, also when the crash names no SM.
void RunStats::record_incident(bool cpu, int unit, uint64_t n, bool crash, const Step& step, double now_s,
                               const GpuReadings& readings, FoldEffects& effects) {
  if (n == 0 && !crash) return;
  if (cpu && unit < 0) return;
  const double x = now_s - run_start_s_;
  const char* kind = crash ? "crash" : "mismatch";
  if (unit >= 0) {
    SmStat& st = (cpu ? cpu_stats_ : sm_stats_)[unit];
    st.mismatch += n;
    if (crash) ++st.crash;
    if (st.first_t < 0) {
      st.first_t = x;
      st.first_step = step.label;
      if (!cpu) {
        st.first_temp = readings.temp_c;
        st.first_clk = readings.clock_mhz;
        st.first_power = readings.power_w;
      }
    }
    ++st.events;
    st.last_t = x;
    std::string record = admit_core_record(!cpu, (cpu ? "cpu:" : "sm:") + std::to_string(unit),
                                           cpu ? cpu_core_record(now_s, run_id_, unit, kind, n, step.label)
                                               : sm_core_record(now_s, run_id_, unit, kind, n, step.label,
                                                                readings.clock_mhz, readings.temp_c, readings.power_w),
                                           effects);
    if (!record.empty()) effects.records.push_back({DataFile::kCores, std::move(record)});
  }
  if (!cpu && errors_list_.size() < kMaxErrorEntries) {
    JsonWriter w;
    w.begin_object().kv("t", round_tenth(x)).kv("step", step.label).kv("sm", unit);
    w.kv("n", static_cast<unsigned long long>(n)).kv("crash", crash);
    w.kv("temp", readings.temp_c).kv("clk", readings.clock_mhz).kv("power", readings.power_w).end();
    errors_list_.push_back(w.take());
  }
  effects.incidents.push_back(Incident{cpu, unit, n, crash, x, step.label, readings});
}

bool RunStats::gpu_error_found() const {
  if (crashes_ > 0 || unknown_sm_errors_ > 0) return true;
  for (const auto& [sm, st] : sm_stats_) {
    if (st.mismatch > 0 || st.crash > 0) return true;
  }
  return false;
}

bool RunStats::failed() const {
  return gpu_error_found() || vram_errors_ > 0 || pcie_errors_ > 0 || ram_errors_ > 0 || disk_errors_ > 0 ||
         !cpu_stats_.empty();
}

std::string RunStats::summary_json(RunOutcome outcome, double now_s, const std::string& record_error) const {
  JsonWriter w;
  w.begin_object();
  w.kv("ev", "summary");
  w.kv("verdict", to_text(outcome.verdict));
  w.kv("reason", to_text(outcome.reason));
  w.kv("duration", static_cast<long long>(now_s - run_start_s_));
  w.kv("crashes", crashes_);
  w.kv("skipped", skipped_);
  w.kv("vram_errors", static_cast<unsigned long long>(vram_errors_));
  w.kv("pcie_errors", static_cast<unsigned long long>(pcie_errors_));
  w.key("bad_sms").begin_object();
  for (const auto& [sm, st] : sm_stats_) {
    if (st.mismatch == 0 && st.crash == 0) continue;
    w.key(std::to_string(sm)).begin_object();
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
  w.kv("isolated", static_cast<unsigned long long>(isolated_.size()));
  w.key("crash_list");
  write_raw_array(w, crash_list_);
  w.key("xid").begin_array().end();
  w.key("bad_cpus").begin_object();
  for (const auto& [cpu, st] : cpu_stats_) {
    w.key(std::to_string(cpu)).begin_object();
    w.kv("mismatch", static_cast<unsigned long long>(st.mismatch));
    w.kv("crash", st.crash);
    w.kv("first_step", st.first_step);
    w.end();
  }
  w.end();
  w.kv("ram_errors", static_cast<unsigned long long>(ram_errors_));
  w.kv("disk_errors", static_cast<unsigned long long>(disk_errors_));
  w.key("sys");
  write_raw_array(w, sys_results_);
  w.key("errors");
  write_raw_array(w, errors_list_);
  for (const auto& [name, line] : {std::pair<const char*, const std::string*>{"perf", &perf_result_},
                                   {"vram", &vram_result_},
                                   {"pcie", &pcie_result_}}) {
    if (line->empty()) continue;
    w.key(name).raw(*line);
  }
  if (!record_error.empty()) w.kv("record_error", record_error);
  w.end();
  return w.take();
}

}  // namespace orvel::tester
