// Every test a worker step can run, in one table: its name on the command
// line (also the "kind" of its result line), the side that runs it, the
// work-queue kernel it stresses and its entry function. The GPU and CPU
// dispatch, the kernel of each stress kind and the page's list of all-SM
// stress kinds all come from here.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "tester/worker/gpu_kernels.h"
#include "tester/worker/line_protocol.h"
#include "tester/worker/line_sink.h"
#include "tester/worker/worker_args.h"

namespace orvel::tester {

class GpuContext;

enum class TestKind : std::uint8_t {
  kSms,
  kAlu,
  kSmem,
  kTensor,
  kGemm,
  kSgemm,
  kGemma,
  kTex,
  kIsolate,  // "isolate_" + a stress kind: a family, matched by prefix
  kVram,
  kPcie,
  kPerf,
  kFault,
  kCpuMix,
  kCpuGemm,
  kCpuSingleMix,
  kCpuSingleGemm,
  kRam,
  kDisk,
};

enum class WorkerSide : std::uint8_t { kGpu, kCpu };

// What an entry function gets: the command line, the GPU context (set up;
// null on the CPU side) and where its lines go.
struct WorkerStep {
  const WorkerArgs& args;
  GpuContext* gpu;
  const LineSink& sink;
};

struct WorkerTest;
// Returns when the end line is due, or with the crash that ends the step.
using WorkerTestFn = std::optional<Crash> (*)(const WorkerTest& test, const WorkerStep& step);

struct WorkerTest {
  std::string_view name;
  TestKind kind;
  WorkerSide side;
  std::optional<Kernel> stress_kernel;  // stress tests: the kernel run on every SM
  // A clean run shows every SM computing correctly with the whole card busy
  // (the texture stress tests texture units, not that).
  bool proves_all_sms;
  WorkerTestFn run;
};

// Every registered test, in the order above.
std::span<const WorkerTest> worker_tests();

// The test a --test name selects: an exact name, or the isolation family
// for any name beginning with "isolate_". None for anything else.
const WorkerTest* find_worker_test(std::string_view name);

// The stress test called `kind` ("alu", ...); none for any other text.
const WorkerTest* find_stress_test(std::string_view kind);

// The side that runs `name`: its test's, or for a name no test has the CPU
// side when it begins with "cpu_", else the GPU side (which rejects it).
WorkerSide worker_side(std::string_view name);

// Runs the test of `side` that step.args.test names and ends the process:
// exit code 0 after the end line, kCrashExitCode after a crash line. When
// that side has no such test, writes "unknown test <name>" and returns 2.
int run_named_test(WorkerSide side, const WorkerStep& step);

}  // namespace orvel::tester
