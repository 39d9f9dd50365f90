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
//   start_lock   the whole of start(), and join()'s hand-over of run_thread
//   probe_lock   the whole of probe()
//   state_lock   the run state (the fields listed under it below)
//   file_lock    sm_locations and every write of the shared data files
// state_lock and file_lock are plain mutexes: a function that runs with one
// of them held says so in its name (_locked) or its comment.
//
// The methods live in several files: runner.cc (lifecycle, start, the run
// thread), runner_probe.cc (probe, information body), runner_step.cc (step
// execution), runner_fold.cc (worker line folding), run_files.cc (events,
// summary, state, history, reports), runner_monitor.cc (monitor thread),
// runner_cores.cc (results and incident files), runner_core_map.cc (core map
// and reset files).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/http/http_message.h"
#include "common/nvml/nvml_clocks.h"
#include "common/nvml/nvml_lib.h"
#include "tester/catalog.h"
#include "tester/machine.h"
#include "tester/run_store.h"
#include "tester/shared_call.h"
#include "tester/sm_stat.h"
#include "tester/step.h"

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

// The plan names start() accepts.
bool is_known_plan(const std::string& preset);

// A stop temperature held between 60 and 95 degrees; NaN gives 60.
double clamp_stop_temp(double stop_temp);

// Verdict and reason of a finished run, first match wins: a temperature stop,
// a user stop, then the run's own outcome. `fail` (an error was found) turns
// "stopped" and "pass" into "fail"; without it a step that ended with status
// "error" gives "stopped" with reason "error", since such a run proves
// nothing.
struct Verdict {
  const char* verdict;  // "pass", "fail" or "stopped"
  const char* reason;   // "", "user", "temperature" or "error"
};
Verdict decide_verdict(bool temp_stop, bool stop_requested, bool fail, bool step_error);

// Wall-clock seconds since the Unix epoch.
double wall_seconds();

// A run id for the local time `t`: "%Y%m%d-%H%M%S".
std::string run_id_for_time(long long unix_seconds);

class Runner {
 public:
  // Outcome of one step as run_step reports it: "ok", "error", "crash",
  // "stopped" or "skipped".
  using StepRunner = std::function<std::string(int index, const Step& step, const GpuDesc& gpu)>;

  // Probes the machine and starts the monitor thread. Never fails: missing
  // NVML, a missing worker or an unwritable folder show in the probe results
  // and the information body. `exe_path` is the program started as the
  // worker, `data_dir` the folder of runs and data files.
  Runner(std::string exe_path, std::string data_dir, RunnerTiming timing = {});
  // Stops a running plan, waits for its summary, then ends the monitor.
  ~Runner();
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  // Starts a plan: "rapid", "complet", "maxim", "eroare", "harta", or
  // "lista" (the catalog groups named in the comma-separated `tests`) or
  // "tot" (every group but the error hunt). `device` is the CUDA index of a
  // probed GPU; `stop_temp` is clamped to 60..95. Returns "" when the run
  // started, else the refusal text; a refused start changes nothing.
  std::string start(const std::string& preset, int device, double stop_temp, const std::string& tests);
  // Asks the running plan to stop; outside a run it has no effect until the
  // next start() clears it.
  void stop();
  // Waits for the run thread of the current or last run, if any.
  void join();
  // Terminal mode: progress, incident and worker lines go to standard output.
  // Set before start().
  void set_terminal(bool on) { terminal.store(on); }
  bool is_running() const { return running.load(); }

  // Machine probe (runner_probe.cc). probe() replaces the drives, the GPU
  // list, the probe error and the information body; info_json(true) probes
  // first unless a run is active.
  void probe();
  std::string info_json(bool refresh);

  // Monitor thread (runner_monitor.cc): the /api/live body.
  std::string live_json();

  // Run files (run_files.cc).
  // Records one event of step `step` (-1 for the run) while a run is active;
  // the summary is recorded after the run's last step. Takes state_lock.
  void emit_event(int step, const std::string& event);
  // The summary event of the current run. Takes state_lock.
  std::string summary_json(const std::string& verdict, const std::string& reason);
  // The summary of the last finished run, "" before the first.
  std::string last_summary();
  // The /api/state body with the events from index `since` on. Takes
  // state_lock.
  std::string state_json(uint64_t since);
  // The /api/history body: up to 100 runs from the run files, newest first.
  // Reads files only; takes no lock.
  std::string history_json();
  // The run file of run `id` (digits and '-', at most 40) as a streamed
  // body; null when the id is not such a text or the file cannot be read.
  std::shared_ptr<HttpBodySource> open_report(const std::string& id);

  // Core map and reset files (runner_core_map.cc).
  // The /api/cores body: the SM location map, the reset times of the four
  // device classes and the newest incident and result records.
  std::string cores_json();
  // Marks now as the reset time of a device class ("gpu", "cpu", "ram" or
  // "disk"); any other text does nothing.
  void reset_cores(const std::string& dev);

 private:
  friend struct RunnerTestPeer;
  friend struct MonitorTestPeer;

  // The part of start() that cannot refuse (start_lock held, no run active,
  // the old run thread joined): resets the run state, creates the run file,
  // records the header and starts the run thread.
  std::string begin_run(const std::string& preset_name, std::vector<Step> plan, const GpuDesc& gpu,
                        bool gpu_found, double clamped_stop_temp);
  // The run thread: every step of `plan` in order, then the verdict and the
  // summary.
  void run(std::vector<Step> plan, GpuDesc gpu);
  // Step execution (runner_step.cc): runs one step and returns its status.
  std::string run_step(int index, const Step& step, const GpuDesc& gpu);
  std::string map_step(int index);
  // One launch of a step's worker and its read loop (runner_step.cc).
  struct Launch;
  void supervise(Launch& launch, int index, const Step& step);
  // Records a line of output that is not one JSON object as a log event.
  void emit_log_line(int index, const std::string& line);
  // Waits up to `ms`, returning early when a stop is requested.
  void pause_unless_stopped(int ms);

  // Worker line folding (runner_fold.cc). on_worker_line takes state_lock;
  // the record_* functions run with it held.
  void on_worker_line(int index, const Step& step, const std::string& line);
  void record_sm_incident_locked(int sm, uint64_t n, bool crash, const Step& step);
  void record_cpu_incident_locked(int cpu, uint64_t n, bool crash, const Step& step);
  // Results and incident files (runner_cores.cc): each takes file_lock;
  // callers from the folding hold state_lock, which comes first.
  void append_result(const std::string& line, const Step& step, const std::string& id);
  void append_core_record(const std::string& record);
  // The monitor thread's body (runner_monitor.cc).
  void monitor();
  // Waits for up to `ms` or until the monitor must quit; true when it must.
  bool monitor_wait(int ms);
  // Reads smmap.txt into sm_locations (constructor).
  void load_smmap();

  // With state_lock held: record an event whatever `running` says (the run
  // header is recorded before `running` is set, so that it is always line 0).
  void emit_event_locked(int step, const std::string& event);
  std::string summary_json_locked(const std::string& verdict, const std::string& reason);
  // With state_lock held: an SM of the run GPU has a mismatch or a crash, or
  // a crash was folded (what makes the error hunt stop).
  bool gpu_error_found_locked() const;
  // With state_lock held: anything the verdict counts as an error.
  bool run_failed_locked() const;
  // The inputs of the catalog and the preset plans for `gpu`.
  PlanInputs plan_inputs(const GpuDesc& gpu, bool gpu_present, std::vector<DiskInfo> drive_list) const;
  // The run header event of a run just set up (state_lock held).
  std::string run_header_locked(const GpuDesc& gpu, double clamped_stop_temp) const;

  // --- Set at construction, then read-only ---
  const std::string exe_path;
  const std::string data_dir;
  const RunnerTiming timing;
  NvmlLib nvml;
  NvmlClocks nvml_clocks;  // bound to `nvml` right after its init
  bool nvml_ok = false;
  std::string clock_lock_method;  // "nvml" when NVML works and the process is admin, else ""

  // --- Locks (see the order at the top) ---
  std::mutex start_lock;
  std::mutex probe_lock;
  // Re-probes asked for while one is under way share it. Its own lock is
  // held only around the hand-over, never during the probe.
  SharedCall refresh_probe;
  mutable std::mutex state_lock;
  std::mutex file_lock;

  // --- Probe results: replaced together under state_lock, read under it ---
  std::vector<DiskInfo> drives;
  std::vector<GpuDesc> gpus;
  std::string probe_error;
  std::string cuda_version;
  std::string info_text;

  // --- Guarded by file_lock ---
  std::map<std::string, int> sm_locations;  // SM location key -> SM index, from smmap.txt

  // --- Guarded by state_lock ---
  std::string status = "idle";  // "idle", "running" or "done"
  std::string run_id;
  std::string preset;
  std::string plan_text = "[]";
  std::vector<std::string> events;
  RunFile run_file;  // null when it could not be opened
  double run_start = 0;          // wall-clock seconds
  int current_step = -1;
  std::string summary_text;
  std::string live_text = "[]";
  std::map<int, SmStat> sm_stats;
  std::map<int, SmStat> cpu_stats;
  std::set<int> isolated;
  int crashes = 0;
  int skipped = 0;
  uint64_t vram_errors = 0;
  uint64_t pcie_errors = 0;
  uint64_t ram_errors = 0;
  uint64_t disk_errors = 0;
  std::string perf_result;
  std::string vram_result;
  std::string pcie_result;
  std::vector<std::string> sys_results;
  std::vector<std::string> crash_list;
  std::vector<std::string> errors_list;
  int sm_records = 0;
  double last_temp = -1;
  double last_clk = -1;
  double last_power = -1;
  // Counts runs; the monitor compares it to tie a hot-sample count and a
  // temperature stop to the run they belong to.
  uint64_t run_generation = 0;

  // --- Written by the run thread only (start() touches them only after the
  // previous run thread has been joined) ---
  bool clocks_locked = false;
  int current_sm = -1;
  int current_cpu = -1;

  // --- Atomics, read and written without a lock ---
  std::atomic<bool> running{false};
  std::atomic<bool> stop_requested{false};
  std::atomic<bool> temp_stop{false};
  std::atomic<bool> monitor_quit{false};
  std::atomic<bool> terminal{false};
  std::atomic<int> run_gpu_nvml{-1};
  std::atomic<double> stop_temp{87.0};

  // Wakes the monitor early when it must quit.
  std::mutex monitor_wait_lock;
  std::condition_variable monitor_wake;

  // Replaces run_step for every step when set (tests); read by the run thread.
  StepRunner step_runner_override;

  // --- Threads ---
  std::thread run_thread;      // the last one stays joinable until start() or join() joins it
  std::thread monitor_thread;  // the Runner's whole life
};

}  // namespace orvel::tester
