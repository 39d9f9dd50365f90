/*
 * Turns the worker's option words into a WorkerCommand, decides from it whether the step is the
 * info report, a CPU test or a GPU test, and runs that step. worker_main ties the steps in order:
 * parse, print usage and stop on help or a bad option, else classify and dispatch to the matching
 * runner.
 */
#include "tester/worker/worker_args.h"

#include <cstdio>
#include <cstring>

#include "common/base/num_parse.h"
#include "tester/worker/worker_entry.h"
#include "tester/worker/worker_tests.h"

namespace orvel::tester {

// Printed to standard output both for --help and for an unknown option.
const char kWorkerUsage[] =
    "orvel-gpu --worker: one test step, JSON lines on stdout\n"
    "  --info\n"
    "  --test sms|alu|smem|tensor|perf|pcie|vram\n"
    "  --test isolate_alu|isolate_tensor|isolate_smem   one SM at a time\n"
    "  --device N --seconds S --passes N --max-gb G --seed N --from SM\n";

WorkerCommand parse_worker_args(int argc, const char* const* argv) {
  WorkerCommand cmd;
  WorkerArgs& a = cmd.args;
  // Scanning starts at argv[0], so the caller passes only the option words; a program name there
  // counts as a bad option.
  int i = 0;
  // A value option takes the next word whatever it is; "" when none is left.
  auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : ""; };
  // A repeated option overwrites the earlier value.
  for (; i < argc; ++i) {
    const char* w = argv[i];
    if (!std::strcmp(w, "--test")) a.test = next();
    else if (!std::strcmp(w, "--device")) a.device = parse_int(next());
    else if (!std::strcmp(w, "--seconds")) a.seconds = parse_double(next());
    else if (!std::strcmp(w, "--seed")) a.seed = parse_u32(next());
    else if (!std::strcmp(w, "--from") || !std::strcmp(w, "--sm")) a.from = parse_int(next());
    else if (!std::strcmp(w, "--passes")) a.passes = parse_int(next());
    else if (!std::strcmp(w, "--max-gb")) a.max_gb = parse_double(next());
    else if (!std::strcmp(w, "--path")) a.path = next();
    else if (!std::strcmp(w, "--label")) a.label = next();
    else if (!std::strcmp(w, "--info")) cmd.info = true;
    else {
      // The first unknown word ends parsing; the fields set before it stay set.
      cmd.outcome = (!std::strcmp(w, "--help") || !std::strcmp(w, "-h"))
                        ? WorkerParseOutcome::kHelp
                        : WorkerParseOutcome::kBadOption;
      return cmd;
    }
  }
  return cmd;
}

WorkerKind worker_kind(const WorkerCommand& cmd) {
  // --info wins over --test, and a command without a test is the info step.
  if (cmd.info || cmd.args.test.empty()) return WorkerKind::kInfo;
  return worker_side(cmd.args.test) == WorkerSide::kCpu ? WorkerKind::kCpu : WorkerKind::kGpu;
}

int worker_main(int argc, const char* const* argv) {
  WorkerCommand cmd = parse_worker_args(argc, argv);
  if (cmd.outcome != WorkerParseOutcome::kRun) {
    std::fputs(kWorkerUsage, stdout);
    std::fflush(stdout);
    // Exits 0 for help, 2 for a bad option.
    return cmd.outcome == WorkerParseOutcome::kHelp ? 0 : 2;
  }
  switch (worker_kind(cmd)) {
    case WorkerKind::kInfo: return gpu_info(cmd.args);
    case WorkerKind::kCpu: return run_cpu_worker(cmd.args);
    case WorkerKind::kGpu: return run_gpu_worker(cmd.args);
  }
  return 2;
}

}  // namespace orvel::tester
