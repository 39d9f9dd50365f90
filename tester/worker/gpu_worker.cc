// The GPU side of a worker step: driver and context set-up, the start line,
// one test, the end line.
#include <algorithm>
#include <string>

#include "common/json/json_writer.h"
#include "tester/worker/gpu_context.h"
#include "tester/worker/gpu_stress.h"
#include "tester/worker/line_protocol.h"
#include "tester/worker/worker_entry.h"

namespace orvel::tester {

namespace {

bool is_stress_kind(const std::string& test) {
  return test == "alu" || test == "smem" || test == "tensor" || test == "gemm" ||
         test == "sgemm" || test == "gemma" || test == "tex";
}

void run_sms_test(GpuContext& gpu) {
  if (!gpu.scan_sms()) emit_crash("scan", -1, gpu.last_error);
  emit_sms_line(gpu.sm_ids);
}

// Makes SM `sm` write to an address no allocation covers, so that the
// runner's crash handling can be tried on a working GPU. The outcome of the
// synchronisation is the test's result, not a failure.
void run_fault_test(GpuContext& gpu, int sm) {
  std::uint32_t target = static_cast<std::uint32_t>(sm);
  void* params[1] = {&target};
  if (!gpu.launch("og_fault", gpu.sm_count_or_1() * 8, 64, params))
    emit_crash("fault", sm, gpu.last_error);
  const cu::Result synced = gpu.api.cuCtxSynchronize();
  JsonWriter w;
  w.begin_object()
      .kv("ev", "result")
      .kv("kind", "fault")
      .kv("sm", sm)
      .kv("msg", cuda_error_text(gpu.api, synced))
      .end();
  emit_line(w.str());
}

}  // namespace

int run_gpu_worker(const WorkerArgs& args) {
  GpuContext gpu;
  std::string error;
  if (!gpu.api.load(error)) {
    emit_error(error);
    return 2;
  }
  if (!gpu.setup(args.device)) {
    emit_error(gpu.last_error);
    return 2;
  }
  {
    JsonWriter w;
    w.begin_object()
        .kv("ev", "start")
        .kv("test", args.test)
        .kv("sms", gpu.sm_count)
        .kv("cc", std::to_string(gpu.cc_major) + "." + std::to_string(gpu.cc_minor))
        .end();
    emit_line(w.str());
  }

  const std::string& test = args.test;
  const int passes = std::max(args.passes, 1);
  if (test == "sms") {
    run_sms_test(gpu);
  } else if (is_stress_kind(test)) {
    run_stress_test(gpu, test, args.seconds, args.seed);
  } else if (test.rfind("isolate_", 0) == 0) {
    run_isolation_test(gpu, test.substr(8), args.seconds, args.seed, args.from);
  } else if (test == "vram") {
    gpu.test_vram(passes, args.max_gb);
  } else if (test == "pcie") {
    gpu.test_pcie(static_cast<std::uint32_t>(passes));
  } else if (test == "perf") {
    gpu.test_perf();
  } else if (test == "fault") {
    run_fault_test(gpu, args.from);
  } else {
    emit_error("unknown test " + test);
    return 2;
  }
  emit_end();
}

}  // namespace orvel::tester
