#include "platform/admin.h"
#include "tester/runner/child_process.h"
#include "tester/probe/probe_drives.h"
#include "tester/probe/probe_info.h"
#include "tester/runner/runner.h"

namespace orvel::tester {

void Runner::probe() {
  // One probe at a time; readers keep working on the old lists until the
  // new ones replace them as a whole below.
  std::lock_guard<std::mutex> probe_guard(probe_lock_);
  std::vector<DiskInfo> new_drives = probe_machine_drives();

  std::string output;
  // The info line counts wherever it comes, also after more loader output
  // (LD_DEBUG shares the pipe) than the capture otherwise keeps.
  int code = run_capture({exe_path_, "--worker", "--info"}, output, timing_.probe_limit_ms, is_info_line, &children_);
  // A worker that could not be started leaves the layer's error text here,
  // which is not worker output.
  if (code == -1 && output.find("\"ev\":\"info\"") == std::string::npos) output.clear();
  InfoFacts facts;
  facts.worker = parse_worker_info(output);
  if (nvml_ok_) {
    std::vector<GpuTelemetry> full;
    bool sampled = false;
    for (GpuDesc& g : facts.worker.gpus) {
      g.nvml = nvml_.index_of_bus(g.bus);
      if (g.nvml < 0) continue;
      if (!sampled) {
        full = nvml_.sample(true);
        sampled = true;
      }
      if (static_cast<size_t>(g.nvml) < full.size()) g.max_clock = full[g.nvml].max_clock_gpu;
    }
  }
  facts.driver = nvml_ok_ ? nvml_.driver_version() : std::string();
  facts.clock_lock = clock_lock_method_;
  facts.admin = process_is_admin();
  const bool have_gpu = !facts.worker.gpus.empty();
  facts.plan = plan_inputs(have_gpu ? facts.worker.gpus.front() : GpuDesc{}, have_gpu, new_drives);
  std::string body = build_info_json(facts);

  std::lock_guard<std::mutex> lk(state_lock_);
  drives_ = std::move(new_drives);
  gpus_ = std::move(facts.worker.gpus);
  probe_error_ = std::move(facts.worker.error);
  cuda_version_ = std::move(facts.worker.cuda_version);
  info_text_ = std::move(body);
}

std::string Runner::info_json(bool refresh) {
  // A refresh during a run returns the body the run was planned from.
  if (refresh && !running_.load()) refresh_probe_.run([this] { probe(); });
  std::lock_guard<std::mutex> lk(state_lock_);
  return info_text_;
}

}  // namespace orvel::tester
