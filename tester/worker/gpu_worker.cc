// The GPU side of a worker step: driver and context set-up, the start line,
// one test, the end line.
#include <string>

#include "common/json/json_writer.h"
#include "tester/worker/gpu_context.h"
#include "tester/worker/worker_entry.h"
#include "tester/worker/worker_tests.h"

namespace orvel::tester {

int run_gpu_worker(const WorkerArgs& args) {
  const LineSink sink = stdout_line_sink();
  GpuContext gpu;
  std::string error;
  if (!gpu.api.load(error)) {
    write_error(sink, error);
    return 2;
  }
  if (!gpu.setup(args.device)) {
    write_error(sink, gpu.last_error);
    return 2;
  }
  JsonWriter w;
  w.begin_object()
      .kv("ev", "start")
      .kv("test", args.test)
      .kv("sms", gpu.sm_count)
      .kv("cc", std::to_string(gpu.cc_major) + "." + std::to_string(gpu.cc_minor))
      .end();
  sink(w.str());
  return run_named_test(WorkerSide::kGpu, {args, &gpu, sink});
}

}  // namespace orvel::tester
