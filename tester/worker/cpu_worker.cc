// The CPU side of a worker step: the start line, one test, the end line.
#include "common/json/json_writer.h"
#include "platform/process_tuning.h"
#include "tester/worker/worker_entry.h"
#include "tester/worker/worker_tests.h"

namespace orvel::tester {

int run_cpu_worker(const WorkerArgs& args) {
  ignore_sigpipe();
  const LineSink sink = stdout_line_sink();
  JsonWriter w;
  w.begin_object().kv("ev", "start").kv("test", args.test).end();
  sink(w.str());
  return run_named_test(WorkerSide::kCpu, {args, nullptr, sink});
}

}  // namespace orvel::tester
