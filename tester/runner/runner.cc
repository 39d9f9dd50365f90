#include "tester/runner/runner.h"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "common/base/meminfo.h"
#include "common/base/text.h"
#include "common/json/json_writer.h"
#include "common/platform_tag.h"
#include "common/wall_clock.h"
#include "platform/admin.h"
#include "platform/atomic_file.h"
#include "platform/heap_trim.h"
#include "platform/host_name.h"
#include "platform/local_time.h"
#include "platform/make_folders.h"
#include "platform/memory_status.h"
#include "platform/small_file.h"
#include "tester/data/run_store.h"
#include "tester/tester_version.h"

namespace orvel::tester {

double clamp_stop_temp(double v) {
  if (!(v >= 60)) return 60;  // also NaN
  if (v > 95) return 95;
  return v;
}

std::string run_id_for_time(long long unix_seconds) { return format_local_time(unix_seconds, "%Y%m%d-%H%M%S"); }

Runner::Runner(std::string exe, std::string data, RunnerOptions options)
    : exe_path_(std::move(exe)),
      data_dir_(std::move(data)),
      timing_(options.timing),
      event_limits_(options.limits),
      step_runner_(std::move(options.step_runner)),
      observer_(options.observer),
      before_write_(std::move(options.before_write)),
      before_worker_read_(std::move(options.before_worker_read)),
      cores_ledger_(data_dir_) {
  make_folders(runs_folder(data_dir_));  // best effort: runs then live in memory only
  nvml_ok_ = nvml_.init();
  nvml_clocks_.bind(nvml_);
  if (nvml_ok_ && process_is_admin()) clock_lock_method_ = "nvml";
  load_smmap();
  probe();
  monitor_thread_ = std::thread(&Runner::monitor, this);
}

Runner::~Runner() {
  stop();
  join();
  {
    // Under the monitor's wait lock, so that the wake cannot fall between its
    // test of the flag and its wait.
    std::lock_guard<std::mutex> lk(monitor_wait_lock_);
    monitor_quit_.store(true);
  }
  monitor_wake_.notify_all();
  if (monitor_thread_.joinable()) monitor_thread_.join();
}

void Runner::stop() { stop_requested_.store(true); }

void Runner::end_at_once() {
  stop_requested_.store(true);
  writes_closed_.store(true);
  children_.kill_all();
}

void Runner::join() {
  // Take the thread out under start_lock_, so that a concurrent start() never
  // joins or replaces the same std::thread; wait outside it, so that such a
  // start() answers at once instead of waiting for the run.
  std::thread finished;
  {
    std::lock_guard<std::mutex> lk(start_lock_);
    finished = std::move(run_thread_);
  }
  if (finished.joinable()) finished.join();
}

PlanInputs Runner::plan_inputs(const GpuDesc& gpu, bool gpu_present, std::vector<DiskInfo> drive_list) const {
  PlanInputs in;
  in.gpu = gpu;
  in.can_lock_clocks = !clock_lock_method_.empty();
  in.gpu_present = gpu_present;
  in.drives = std::move(drive_list);
  in.hw_threads = std::thread::hardware_concurrency();
  const std::optional<uint64_t> avail = parse_mem_available(read_small_text("/proc/meminfo", kMaxMeminfoBytes));
  in.avail_bytes = avail && *avail <= INT64_MAX ? static_cast<int64_t>(*avail) : -1;
  return in;
}

std::string Runner::start(const std::string& preset_name, int device, double requested_stop_temp,
                          const std::string& tests) {
  // The test of `running_`, the join of the old thread and the claim of the new
  // run form one critical section: two requests together give one run.
  std::lock_guard<std::mutex> start_guard(start_lock_);
  const std::optional<Preset> kind = parse_preset(preset_name);
  if (!kind) return "unknown test plan";
  if (running_.load()) return "a test is already running";
  // The finished run thread's last section takes state_lock_: join without it.
  if (run_thread_.joinable()) run_thread_.join();

  GpuDesc gpu;
  bool gpu_found = false;
  std::vector<DiskInfo> drive_list;
  std::string gpu_refusal;
  {
    std::lock_guard<std::mutex> lk(state_lock_);
    for (const GpuDesc& g : gpus_) {
      if (g.index == device) {
        gpu = g;
        gpu_found = true;
        break;
      }
    }
    drive_list = drives_;
    gpu_refusal = probe_error_.empty() ? "no NVIDIA GPU with CUDA found" : probe_error_;
  }
  const double clamped = clamp_stop_temp(requested_stop_temp);

  PlanInputs in = plan_inputs(gpu, gpu_found, std::move(drive_list));
  std::vector<Step> plan;
  if (*kind == Preset::kLista || *kind == Preset::kTot) {
    plan = catalog_plan(build_catalog(in), *kind == Preset::kTot, tests);
    if (plan.empty()) return "no test selected";
    if (!gpu_found) {
      for (const Step& s : plan) {
        if (!needs_no_gpu(s.group)) return gpu_refusal;
      }
    }
  } else {
    if (!gpu_found) return gpu_refusal;
    plan = build_preset_plan(in, *kind);
  }
  return begin_run(*kind, std::move(plan), gpu, gpu_found, clamped);
}

std::string Runner::begin_run(Preset preset_kind, std::vector<Step> plan, const GpuDesc& gpu, bool gpu_found,
                              double clamped) {
  std::string new_plan_text = plan_json(plan);
  std::vector<StepGroup> new_plan_groups;
  new_plan_groups.reserve(plan.size());
  for (const Step& step : plan) new_plan_groups.push_back(step.group);

  // A run is only worth starting when its record can be written: the file
  // must be created and take the header, or the run is refused with why.
  const std::string runs_dir = runs_folder(data_dir_);
  const std::string folder_error = make_folders(runs_dir);  // the folder may have been removed since construction
  const double started = wall_seconds();
  std::string new_id, refusal;
  RunFile file = create_run_file(runs_dir, run_id_for_time(static_cast<long long>(std::floor(started))), new_id,
                                 refusal);
  if (!file) {
    // A folder that could not be made explains more than the missing file.
    if (!folder_error.empty())
      refusal = "cannot create the run file " + runs_dir + "/" + new_id + ".jsonl: " + folder_error;
    return refusal;
  }
  const std::string new_file_path = runs_dir + "/" + new_id + ".jsonl";
  std::string header;
  {
    std::lock_guard<std::mutex> lk(state_lock_);  // for the probe's CUDA version
    header = event_envelope(0, -1, 0, run_header_locked(new_id, preset_kind, started, new_plan_text, gpu, clamped));
  }
  if (std::string why = write_run_line(file, header); !why.empty()) {
    file.reset();
    remove_file(new_file_path);
    return "cannot write the run file " + new_file_path + ": " + why;
  }

  // Nothing below refuses: set the run up. The last run's file was closed
  // with its summary before its thread ended.
  {
    std::lock_guard<std::mutex> lk(file_lock_);
    run_file_ = std::move(file);
    run_file_path_ = new_file_path;
    run_file_failed_ = false;
  }
  std::vector<std::string> last_events;
  {
    std::lock_guard<std::mutex> lk(state_lock_);
    last_events.swap(events_);
    plan_text_ = std::move(new_plan_text);
    plan_groups_ = std::move(new_plan_groups);
    preset_ = preset_kind;
    run_id_ = new_id;
    status_ = RunStatus::kRunning;
    summary_text_.clear();
    run_start_ = started;
    current_step_ = -1;
    stats_ = RunStats(std::move(new_id), started);
    clocks_locked_ = false;
    record_error_.clear();
    failed_records_.clear();
    event_budget_.reset();
    ++run_generation_;
    // Cleared inside the section that the monitor's stop also takes, so a
    // temperature stop of the previous run cannot land in this one.
    stop_requested_.store(false);
    temp_stop_.store(false);
    stop_temp_.store(clamped);
    run_gpu_nvml_.store(gpu_found ? gpu.nvml : -1);
    // The header (already in the file) is line 0 of the run: kept before
    // `running_` lets any other event in.
    event_budget_.record_anyway(-1, header.size() + 1);
    events_.push_back(std::move(header));
    running_.store(true);
  }

  // The last run's events go now, outside the lock, and their memory back to
  // the system.
  last_events = {};
  release_free_heap();

  try {
    run_thread_ = std::thread(&Runner::run, this, std::move(plan), gpu);
  } catch (const std::system_error&) {
    {
      std::lock_guard<std::mutex> lk(state_lock_);
      status_ = RunStatus::kDone;
      run_gpu_nvml_.store(-1);
      running_.store(false);
    }
    std::lock_guard<std::mutex> lk(file_lock_);
    run_file_.reset();
    return "cannot start the run thread";
  }
  return "";
}

std::string Runner::run_header_locked(const std::string& id, Preset preset_kind, double started,
                                      const std::string& plan, const GpuDesc& gpu, double clamped_stop_temp) const {
  JsonWriter w;
  w.begin_object();
  w.kv("ev", "run");
  w.kv("id", id);
  w.kv("preset", to_text(preset_kind));
  w.kv("version", kTesterVersionNumber);
  // The disk test says when its read-back begins ("disk_tick" with phase
  // "read"); a file without this field comes from a tester that did not, so
  // the page cannot tell whether its stopped disk test had checked anything.
  w.kv("disk_read_tick", true);
  w.kv("os", kPlatformTag);
  w.kv("driver", nvml_.driver_version());
  w.kv("cuda_version", cuda_version_);
  w.kv("started", started);
  w.kv("stop_temp", clamped_stop_temp);
  w.kv("clock_lock", clock_lock_method_);
  w.kv("host", host_name());
  w.key("gpu");
  write_gpu_json(w, gpu, false);
  w.key("plan").raw(plan);
  w.end();
  return w.take();
}

void Runner::run(std::vector<Step> plan, GpuDesc gpu) {
  bool step_error = false;
  for (size_t i = 0; i < plan.size(); ++i) {
    if (stop_requested_.load()) break;
    const Step& step = plan[i];
    const int index = static_cast<int>(i);
    bool passed_over;
    {
      std::lock_guard<std::mutex> lk(state_lock_);
      passed_over = passed_over_locked(step.group);
    }
    if (passed_over) {
      emit_event(index, step_event_json(step, true));
      emit_event(index, R"({"ev":"skip","why":"error found - going to per-core tests"})");
      emit_event(index, step_end_json(step, StepStatus::kSkipped));
      continue;
    }
    {
      std::lock_guard<std::mutex> lk(state_lock_);
      current_step_ = index;
      // A CPU named by the previous step must never take the blame for a
      // crash of this one.
      stats_.forget_current_cpu();
    }
    if (observer_) observer_->step_started(i, plan.size(), step);
    const StepStatus result = step_runner_ ? step_runner_(index, step, gpu) : run_step(index, step, gpu);
    if (result == StepStatus::kError) step_error = true;
    on_step_end(index, step, result);
    emit_event(index, step_end_json(step, result));
  }

  if (clocks_locked_) {
    if (gpu.nvml >= 0) nvml_clocks_.reset_locked_clocks(gpu.nvml);
    clocks_locked_ = false;
  }

  // Every line of the steps written and its failure recorded, so that the
  // summary knows of it.
  flush_writes();
  // The summary, the end of the status and `running_` in one hold of the lock,
  // so that no event (a late sensor sample) follows the summary.
  {
    std::lock_guard<std::mutex> lk(state_lock_);
    finish_run_locked(step_error);
  }
  flush_writes();
  // What the run's output took on its way (lines read, events dropped) goes
  // back to the system; the events kept stay for the page until the next run.
  release_free_heap();
}

bool Runner::passed_over_locked(StepGroup group) const { return group == StepGroup::kHunt && stats_.gpu_error_found(); }

std::vector<int> Runner::steps_to_pass_over_locked() const {
  std::vector<int> out;
  if (!running_.load()) return out;
  for (size_t i = static_cast<size_t>(std::max(current_step_ + 1, 0)); i < plan_groups_.size(); ++i) {
    if (passed_over_locked(plan_groups_[i])) out.push_back(static_cast<int>(i));
  }
  return out;
}

void Runner::finish_run_locked(bool step_error) {
  const RunOutcome outcome =
      decide_verdict(temp_stop_.load(), stop_requested_.load(), stats_.failed(), step_error, !record_error_.empty());
  const double now = wall_seconds();
  std::string summary = stats_.summary_json(outcome, now, record_error_);
  store_event_locked(-1, event_envelope(events_.size(), -1, now - run_start_, summary), true);
  summary_text_ = std::move(summary);
  status_ = RunStatus::kDone;
  run_gpu_nvml_.store(-1);
  running_.store(false);
}

}  // namespace orvel::tester
