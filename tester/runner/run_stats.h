// The statistics of one run: worker lines folded into per-SM and per-CPU
// incident counts, error sums, result lines and the crash and error lists,
// and the summary built from them.
//
// A plain value: no threads, no files, no locks. The Runner keeps one per run
// under its state lock; the records that a folded line adds to the shared
// data files come back to the caller, which writes them.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tester/runner/run_outcome.h"
#include "tester/runner/sm_stat.h"
#include "tester/plan/step.h"

namespace orvel::tester {

// Crash entries kept per run: the summary lists the first 50.
inline constexpr size_t kSummaryCrashEntries = 50;
// Result lines of the CPU, RAM and disk tests kept per run (summary and
// results file); far more than a plan has steps.
inline constexpr size_t kMaxSysResults = 1000;
// SM records a run writes to cores.jsonl (with the card's crashes that name
// no SM), and as many again of its other records there (CPU incidents,
// results with errors, crashes of processor, RAM and disk steps); entries of
// its error list. Past its limit a class still keeps the first two records
// of each unit (an SM, a CPU thread, and a device's place without a unit,
// keyed by the step's label), so that no faulty unit is missing from the core
// memory: the first as it is, the second marked "capped", which tells that
// the run drops the unit's later records (readers: cores_ledger.h). The units
// past the limit are bounded too, far above the SMs of a card or the threads
// of a machine, so that a worker naming ever new units cannot grow the file
// without end. A RAM, disk or processor result with errors holds the
// result's whole count (a RAM test's records, one for each tick that counted
// more, hold its count together): such records are kept past the limit,
// unmarked, up to kMaxSysResults per run.
inline constexpr int kMaxSmRecordsPerRun = 3000;
inline constexpr int kMaxOtherCoreRecordsPerRun = kMaxSmRecordsPerRun;
inline constexpr int kMaxUnitsPastRecordLimit = 1024;
inline constexpr size_t kMaxErrorEntries = 500;

// The run GPU's latest readings (-1 while unknown); an SM's first incident
// keeps those of its moment.
struct GpuReadings {
  double temp_c = -1;
  double clock_mhz = -1;
  double power_w = -1;
};

// One mismatch or crash attributed to a unit, as the terminal shows it.
struct Incident {
  bool cpu = false;  // a processor thread; else an SM of the run GPU
  int unit = -1;     // -1: a crash that names no unit
  uint64_t n = 0;    // mismatching results; 0 for a crash
  bool crash = false;
  double t_s = 0;  // seconds since the run start
  std::string step_label;
  GpuReadings readings;
};

// A line for one of the shared data files.
enum class DataFile { kResults, kCores };
struct DataRecord {
  DataFile file;
  std::string text;
};

// What folding one line produced besides the statistics, in order.
struct FoldEffects {
  std::vector<DataRecord> records;
  std::vector<Incident> incidents;
  // The first cores.jsonl record that the run dropped past a limit: it says
  // so once (core_records_dropped_notice()).
  bool core_records_dropped = false;
};

// The log event that says a run writes no more records to cores.jsonl.
std::string core_records_dropped_notice();

class RunStats {
 public:
  RunStats() = default;
  RunStats(std::string run_id, double run_start_s) : run_id_(std::move(run_id)), run_start_s_(run_start_s) {}

  // Folds one worker line (one JSON object) of `step` at wall-clock `now_s`.
  void fold(const Step& step, std::string_view line, double now_s, const GpuReadings& readings,
            FoldEffects& effects);
  // The end of `step` with `status`, whatever ended it, at wall-clock
  // `now_s`: the errors its ticks counted that no result line carried (a RAM
  // or video memory test stopped or ended abruptly) count, and what of them
  // no record holds yet goes on record. A RAM or disk step stopped, or ended
  // with an error, without its result and without a crash leaves its end in
  // the results file (end_record).
  void end_step(const Step& step, StepStatus status, double now_s, FoldEffects& effects);
  // A step skipped because its clock could not be locked.
  void count_skipped() { ++skipped_; }

  // The SM or CPU that the last iso_start or cpu_iso_start named; -1 when
  // none since the last forget_current_units().
  int current_sm() const { return current_sm_; }
  int current_cpu() const { return current_cpu_; }
  // A new launch: units named by an earlier one must not take the blame.
  void forget_current_units() { current_sm_ = current_cpu_ = -1; }
  void forget_current_cpu() { current_cpu_ = -1; }

  // An SM of the run GPU has a mismatch or a crash, or a crash was folded
  // (what makes the error hunt stop).
  bool gpu_error_found() const;
  // Anything the verdict counts as an error.
  bool failed() const;
  // The SM error list entries, oldest first.
  const std::vector<std::string>& errors() const { return errors_list_; }

  // The summary event at wall-clock `now_s`; `record_error` is the first
  // write failure of the run, "" when none.
  std::string summary_json(RunOutcome outcome, double now_s, const std::string& record_error) const;

 private:
  void record_incident(bool cpu, int unit, uint64_t n, bool crash, const Step& step, double now_s,
                       const GpuReadings& readings, FoldEffects& effects);
  void record_unitless_crash(const Step& step, std::string_view msg, double now_s, const GpuReadings& readings,
                             FoldEffects& effects);
  void record_crash_entry(const Step& step, const char* unit_key, int unit, std::string_view msg);
  // Passes a cores.jsonl record of `unit` (a key of its device and unit)
  // through its class's per-run limit: "" when it is dropped, else the
  // record to write.
  std::string admit_core_record(bool gpu, const std::string& unit, std::string record, FoldEffects& effects);
  // False when the record was dropped past the run's bound.
  bool keep_whole_result_record(std::string record, FoldEffects& effects);
  // Puts on record what of `counted`, the RAM test's count so far, no
  // record of it holds yet.
  void record_ram_errors(const Step& step, uint64_t counted, double now_s, FoldEffects& effects);
  void record_unknown_sm_errors(const Step& step, std::string_view line, double now_s, const GpuReadings& readings,
                                FoldEffects& effects);

  std::string run_id_;
  double run_start_s_ = 0;
  std::map<int, SmStat> sm_stats_;
  std::map<int, SmStat> cpu_stats_;
  std::set<int> isolated_;
  int crashes_ = 0;
  int skipped_ = 0;
  uint64_t vram_errors_ = 0;
  uint64_t pcie_errors_ = 0;
  uint64_t ram_errors_ = 0;
  uint64_t disk_errors_ = 0;
  // The errors the ticks of the RAM or video memory step under way have
  // counted so far; its result line, which carries them all, sets it back
  // to 0. Of the RAM test's, those that its records in cores.jsonl hold.
  uint64_t ram_tick_errors_ = 0;
  uint64_t ram_recorded_errors_ = 0;
  uint64_t vram_tick_errors_ = 0;
  // Wrong results on SM ids that are not the card's.
  uint64_t unknown_sm_errors_ = 0;
  // The step under way: a RAM or disk result folded, a crash folded, its
  // first error line's message.
  bool step_result_seen_ = false;
  bool step_crashed_ = false;
  std::string step_error_;
  std::string perf_result_;
  std::string vram_result_;
  std::string pcie_result_;
  std::vector<std::string> sys_results_;
  std::set<std::string> all_sm_result_steps_;  // steps whose all-SM result is in the results file
  std::vector<std::string> crash_list_;  // the first kSummaryCrashEntries; crashes_ counts them all
  std::vector<std::string> errors_list_;
  int sm_records_ = 0;
  int other_core_records_ = 0;
  int sm_units_past_limit_ = 0;
  int other_units_past_limit_ = 0;
  // Units with records past their class's limit, and how many of them were
  // kept (1 or 2): at most kMaxUnitsPastRecordLimit per class.
  std::map<std::string, int> units_past_limit_;
  size_t whole_result_records_ = 0;
  bool core_records_dropped_ = false;
  int current_sm_ = -1;
  int current_cpu_ = -1;
};

}  // namespace orvel::tester
