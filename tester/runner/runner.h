// The Runner owns the tester's state: the machine probe's results, the plan
// of the current or last run with its events and statistics, the live GPU
// readings and the summary of the last finished run. It runs at most one plan
// at a time on its run thread, each step in a worker child process, and keeps
// a monitor thread for its whole life.
//
// Threads that enter it: the entry point's thread (construction, terminal
// mode, destruction), any number of request threads (start, stop, getters,
// re-probe, core-map reset), the run thread and the monitor thread.
//
// Locks, always taken in this order and never the other way round:
//   start_lock_  the whole of start(), and join()'s hand-over of run_thread_
//   probe_lock_  the whole of probe()
//   flush_lock_  one flush_writes() at a time: the thread that holds it
//                writes the queued records in their order and records the
//                failures before another thread may write
//   state_lock_  the run state (the fields listed under it below), with the
//                queue of records waiting to be written
//   file_lock_   sm_locations_, the run file and every write of the run file
//                and every append to the shared line files (a reset-time
//                file is replaced whole by a rename and needs no lock)
// monitor_wait_lock_ is a leaf outside that order: held only for the
// monitor's timed wait and the destructor's wake-up, with no other lock held
// and nothing taken under it. The CoresLedger's own lock is a leaf as well:
// cores_json() takes it with no other lock held.
// state_lock_ and file_lock_ are plain mutexes: a function that runs with one
// of them held says so in its name (_locked) or its comment.
//
// No file is written under state_lock_, so a slow disk never holds up the
// request threads that read the state: an event or record is kept (events_)
// and queued (pending_writes_) under state_lock_ in the order it happened; the
// thread that queued it then calls flush_writes(), which takes the queue
// under state_lock_ and writes it under file_lock_ alone. One flush at a time
// keeps the order of the lines in each file; a failure found while writing
// is recorded under state_lock_ after file_lock_ has been released.
//
// The methods live in several files: runner.cc (lifecycle, start, the run
// thread), runner_probe.cc (probe, information body), runner_step.cc (step
// execution), runner_fold.cc (worker line folding), run_files.cc (events,
// the write queue, summary, state, history, reports), runner_monitor.cc
// (monitor thread), runner_core_map.cc (core map and reset files).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/http/http_message.h"
#include "common/nvml/nvml_clocks.h"
#include "common/nvml/nvml_lib.h"
#include "common/tester_data/cores_ledger.h"
#include "tester/data/run_store.h"
#include "tester/plan/catalog.h"
#include "tester/plan/machine.h"
#include "tester/plan/step.h"
#include "tester/runner/child_process.h"
#include "tester/runner/event_budget.h"
#include "tester/runner/run_observer.h"
#include "tester/runner/run_outcome.h"
#include "tester/runner/run_stats.h"
#include "tester/runner/shared_call.h"

namespace orvel::tester {

// Every time the runner waits for, in one place so that tests can shorten
// them. The defaults are the product's values.
struct RunnerTiming {
  double hang_s = 120;           // a worker silent this long hangs and is killed
  int read_timeout_ms = 300;     // one wait for worker output; bounds the reaction to a stop
  int resume_pause_ms = 1500;    // between a crashed launch and the resumed one
  int monitor_period_ms = 1000;  // pause of the monitor between two samples
  int probe_limit_ms = 30000;    // the longest `--worker --info` may take
  // A worker that has written its end or crash line but then stays silent
  // this long (stuck in driver teardown) is killed without being blamed for
  // a hang: its outcome is already known.
  double after_end_grace_s = 10;
};

// Runs one step of a plan and tells how it ended.
using StepRunner = std::function<StepStatus(int index, const Step& step, const GpuDesc& gpu)>;

struct RunnerOptions {
  RunnerTiming timing;
  EventLimits limits;
  // Runs every step in place of the worker launches (tests); empty for the
  // worker.
  StepRunner step_runner;
  // Told of each run's progress (terminal mode); null for none. It must
  // outlive the Runner.
  RunObserver* observer = nullptr;
  // Called with file_lock_ held right before each write of a run or data
  // file: tests hold a write here to show what a slow disk blocks.
  std::function<void()> before_write;
  // Called on the run thread before each wait for a worker's output, with
  // the step's index: tests stop the run or end the worker at a known point
  // of the read loop.
  std::function<void(int step)> before_worker_read;
};

// Longest worker output line taken as an event; a longer one is recorded as
// a log event, like any line that is not one JSON object.
inline constexpr size_t kMaxWorkerLineBytes = 64 * 1024;
// Bytes of a non-JSON worker line kept in its log event.
inline constexpr size_t kLogTextBytes = 400;
// Launches of one step: the first and at most twelve resumes.
inline constexpr int kStepLaunchBudget = 13;
// A resume never starts past this unit.
inline constexpr int kMaxResumeUnit = 1023;

// The seed of one worker launch from the wall-clock milliseconds: 1 to
// 1000000.
unsigned worker_seed(double wall_ms);

// The first `max_bytes` bytes of `text`, cut back to a whole UTF-8 character.
std::string utf8_prefix(const std::string& text, size_t max_bytes);

// A stop temperature held between 60 and 95 degrees; NaN gives 60.
double clamp_stop_temp(double stop_temp);

// A run id for the local time `t`: "%Y%m%d-%H%M%S".
std::string run_id_for_time(long long unix_seconds);

class Runner {
 public:
  // Probes the machine and starts the monitor thread. Never fails: missing
  // NVML, a missing worker or an unwritable folder show in the probe results
  // and the information body. `exe_path` is the program started as the
  // worker, `data_dir` the folder of runs and data files.
  Runner(std::string exe_path, std::string data_dir, RunnerOptions options = {});
  // Stops a running plan, waits for its summary, then ends the monitor.
  ~Runner();
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  // Starts a plan named by its text (see Preset): "lista" runs the catalog
  // groups named in the comma-separated `tests`, "tot" every group but the
  // error hunt. `device` is the CUDA index of a probed GPU; `stop_temp` is
  // clamped to 60..95. Returns "" when the run started, else the refusal
  // text (also when the run file cannot be created or written); a refused
  // start changes nothing.
  std::string start(const std::string& preset, int device, double stop_temp, const std::string& tests);
  // Asks the running plan to stop; outside a run it has no effect until the
  // next start() clears it.
  void stop();
  // Waits for the run thread of the current or last run, if any.
  void join();
  bool is_running() const { return running_.load(); }
  // For a tester that must end at once: the run stops, nothing more is
  // written to any file, and every worker and probe child this Runner
  // started that still runs is killed, in that order, so that the run thread
  // takes the end of its worker for the stop and records nothing of it.
  // Never undone. Any thread.
  void end_at_once();

  // Machine probe (runner_probe.cc). probe() replaces the drives, the GPU
  // list, the probe error and the information body; info_json(true) probes
  // first unless a run is active.
  void probe();
  std::string info_json(bool refresh);

  // Monitor thread (runner_monitor.cc): the /api/live body.
  std::string live_json();

  // Run files (run_files.cc).
  // Records one event of step `step` (-1 for the run) while a run is active;
  // the summary is recorded after the run's last step. Takes state_lock_,
  // then writes the event (flush_writes).
  void emit_event(int step, const std::string& event);
  // The summary of the last finished run, "" before the first.
  std::string last_summary();
  // The /api/state body with the events from index `since` on. Takes
  // state_lock_ only.
  std::string state_json(uint64_t since);
  // The /api/history body: up to 100 runs from the run files, newest first.
  // Reads files only; takes no lock.
  std::string history_json();
  // The run file of run `id` (digits and '-', at most 40) as a streamed
  // body; null when the id is not such a text or the file cannot be read.
  std::shared_ptr<HttpBodySource> open_report(const std::string& id);

  // Core map and reset files (runner_core_map.cc).
  // The /api/cores body: the SM location map, the reset times of the four
  // device classes, the incident and result records and the summary per
  // unit, from the Runner's CoresLedger.
  std::string cores_json();
  // Marks now as the reset time of a device class ("gpu", "cpu", "ram" or
  // "disk"); any other text does nothing. "" when done (or nothing to do),
  // else why the reset time could not be written.
  std::string reset_cores(const std::string& dev);

 private:
  friend struct RunnerTestPeer;

  // A line waiting to be written, in the order it was queued.
  struct PendingWrite {
    enum class Target { kRunFile, kResults, kCores };
    Target target = Target::kRunFile;
    std::string text;
    int step = -1;         // the step whose error event reports a failure
    bool summary = false;  // the run's last line: tried even after a failure, then the file closes
  };
  // A write that failed: `what` names the file, `why` says why ("" when the
  // system gave no reason).
  struct WriteFailure {
    int step = -1;
    std::string what;
    std::string why;
  };

  // The end of start() (start_lock_ held, no run active, the old run thread
  // joined): creates the run file and writes its header, or refuses with why
  // and changes nothing; then resets the run state and starts the run thread.
  std::string begin_run(Preset preset_kind, std::vector<Step> plan, const GpuDesc& gpu, bool gpu_found,
                        double clamped_stop_temp);
  // The run thread: every step of `plan` in order, then the verdict and the
  // summary.
  void run(std::vector<Step> plan, GpuDesc gpu);
  // The end of a run (state_lock_ held): verdict, summary, status.
  void finish_run_locked(bool step_error);
  // With state_lock_ held: whether a step of `group` that has not begun is
  // passed over, as the error hunt's rounds are once an error is found.
  bool passed_over_locked(StepGroup group) const;
  // With state_lock_ held: the plan indices of the steps after the current
  // one that will be passed over (the pages leave them out of the run's
  // estimate).
  std::vector<int> steps_to_pass_over_locked() const;
  // Step execution (runner_step.cc): runs one step and returns its status.
  StepStatus run_step(int index, const Step& step, const GpuDesc& gpu);
  StepStatus map_step(int index);
  // One launch of a step's worker and its read loop (runner_step.cc).
  struct Launch;
  void supervise(Launch& launch, int index, const Step& step);
  // Records a line of output that is not one JSON object as a log event.
  void emit_log_line(int index, const std::string& line);
  // Waits up to `ms`, returning early when a stop is requested.
  void pause_unless_stopped(int ms);
  // The SM and CPU the worker named last (run thread).
  int current_sm();
  int current_cpu();

  // Worker line folding (runner_fold.cc): folds one line into the run's
  // statistics under state_lock_, then writes its records and tells the
  // observer of its incidents.
  void on_worker_line(int index, const Step& step, const std::string& line);
  // The end of a step with `status`, whatever ended it: what its statistics
  // kept back until then (RunStats::end_step) is recorded.
  void on_step_end(int index, const Step& step, StepStatus status);
  // The monitor thread's body (runner_monitor.cc).
  void monitor();
  // Waits for up to `ms` or until the monitor must quit; true when it must.
  bool monitor_wait(int ms);
  // Reads smmap.txt into sm_locations_ (constructor).
  void load_smmap();

  // With state_lock_ held: record an event whatever `running_` and the event
  // limits say (the run header is recorded before `running_` is set, so that
  // it is always line 0; the summary is the run's record).
  void emit_event_locked(int step, const std::string& event);
  // With state_lock_ held: record an event within the event limits.
  void emit_limited_event_locked(int step, const std::string& event);
  // With state_lock_ held: keep one event line and queue it for the run file.
  void store_event_locked(int step, std::string line, bool summary);
  // With state_lock_ held: queue a line for a shared data file.
  void queue_record_locked(DataFile file, std::string record);
  // Writes the queued lines in order (see the top). Called without
  // state_lock_ and file_lock_ by whichever thread queued lines.
  void flush_writes();
  // With file_lock_ held: one queued line; a failure is added to `failures`.
  void write_pending_locked(const PendingWrite& item, std::vector<WriteFailure>& failures);
  // With state_lock_ held: `what` (a file of the run) could not be written:
  // the first failure of each file becomes an error event and the first of
  // all the summary's record error. Returns the message for the observer,
  // "" when this file's failure was already recorded.
  std::string note_record_failure_locked(const WriteFailure& failure);
  // The inputs of the catalog and the preset plans for `gpu`.
  PlanInputs plan_inputs(const GpuDesc& gpu, bool gpu_present, std::vector<DiskInfo> drive_list) const;
  // The run header event of a run about to start (state_lock_ held, for the
  // probe's results).
  std::string run_header_locked(const std::string& id, Preset preset_kind, double started, const std::string& plan,
                                const GpuDesc& gpu, double clamped_stop_temp) const;

  // --- Set at construction, then read-only ---
  const std::string exe_path_;
  const std::string data_dir_;
  const RunnerTiming timing_;
  const EventLimits event_limits_;
  const StepRunner step_runner_;
  RunObserver* const observer_;
  const std::function<void()> before_write_;
  const std::function<void(int)> before_worker_read_;
  NvmlLib nvml_;
  NvmlClocks nvml_clocks_;  // bound to `nvml_` right after its init
  bool nvml_ok_ = false;
  std::string clock_lock_method_;  // "nvml" when NVML works and the process is admin, else ""
  ChildRegistry children_;         // the workers and probe children not yet reaped (its own lock)
  CoresLedger cores_ledger_;       // what /api/cores reads of the line files (its own lock, taken alone)

  // --- Locks (see the order at the top) ---
  std::mutex start_lock_;
  std::mutex probe_lock_;
  // Re-probes asked for while one is under way share it. Its own lock is
  // held only around the hand-over, never during the probe.
  SharedCall refresh_probe_;
  std::mutex flush_lock_;
  mutable std::mutex state_lock_;
  std::mutex file_lock_;

  // --- Probe results: replaced together under state_lock_, read under it ---
  std::vector<DiskInfo> drives_;
  std::vector<GpuDesc> gpus_;
  std::string probe_error_;
  std::string cuda_version_;
  std::string info_text_;

  // --- Guarded by file_lock_ ---
  std::map<std::string, int> sm_locations_;  // SM location key -> SM index, from smmap.txt
  RunFile run_file_;                         // invalid outside a run
  std::string run_file_path_;                // for the messages about it
  bool run_file_failed_ = false;             // a write failed: no more lines but the summary

  // --- Guarded by state_lock_ ---
  RunStatus status_ = RunStatus::kIdle;
  std::string run_id_;
  std::optional<Preset> preset_;  // none before the first run
  std::string plan_text_ = "[]";
  std::vector<StepGroup> plan_groups_;  // the group of each step of the plan
  std::vector<std::string> events_;
  EventBudget event_budget_{event_limits_};  // what `events_` and the run file may still take
  std::deque<PendingWrite> pending_writes_;
  std::string record_error_;              // the first write failure of the run, "" when none
  std::set<std::string> failed_records_;  // the files whose failure was recorded
  double run_start_ = 0;                  // wall-clock seconds
  int current_step_ = -1;
  std::string summary_text_;
  std::string live_text_ = "[]";
  RunStats stats_;
  GpuReadings readings_;  // the run GPU's latest sample, from the monitor
  // Counts runs; the monitor compares it to tie a hot-sample count and a
  // temperature stop to the run they belong to.
  uint64_t run_generation_ = 0;

  // --- Written by the run thread only (start() touches it only after the
  // previous run thread has been joined) ---
  bool clocks_locked_ = false;

  // --- Atomics, read and written without a lock ---
  std::atomic<bool> running_{false};
  std::atomic<bool> stop_requested_{false};
  std::atomic<bool> writes_closed_{false};  // end_at_once(): no write starts any more
  std::atomic<bool> temp_stop_{false};
  std::atomic<bool> monitor_quit_{false};
  std::atomic<int> run_gpu_nvml_{-1};
  std::atomic<double> stop_temp_{87.0};

  // Wakes the monitor early when it must quit.
  std::mutex monitor_wait_lock_;
  std::condition_variable monitor_wake_;

  // --- Threads ---
  std::thread run_thread_;      // the last one stays joinable until start() or join() joins it
  std::thread monitor_thread_;  // the Runner's whole life
};

}  // namespace orvel::tester
