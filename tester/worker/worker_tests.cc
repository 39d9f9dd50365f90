/*
 * Registers every worker test in one constant table and routes a --test name to its entry
 * function. find_worker_test scans the table in order, matching the isolate_ family by prefix and
 * every other row by exact name. run_named_test then checks that the row belongs to the caller's
 * side and calls its entry. GPU entries pass the parsed arguments and the step's GPU context to
 * their runner and return any crash. CPU-side entries build an environment that carries the step's
 * sink, run, and return no crash, so those steps end with the end line.
 */
#include "tester/worker/worker_tests.h"

#include <algorithm>

#include "platform/process_tuning.h"
#include "tester/worker/cpu_tests.h"
#include "tester/worker/disk_test.h"
#include "tester/worker/gpu_measure.h"
#include "tester/worker/gpu_stress.h"
#include "tester/worker/ram_test.h"

namespace orvel::tester {

namespace {

// Serves both as the isolation row's name and as the length cut off --test to get the stressed
// kind: "isolate_alu" leaves "alu".
constexpr std::string_view kIsolatePrefix = "isolate_";

using Outcome = std::optional<Crash>;

// The --passes value, which the repeating tests raise to 1.
int passes_of(const WorkerStep& step) { return std::max(step.args.passes, 1); }

Outcome sms(const WorkerTest&, const WorkerStep& step) {
  return run_sms_test(*step.gpu, step.sink);
}

// Only table rows with a stress_kernel point here, so dereferencing it holds for the rows as
// written; the row's own name is passed as the kind.
Outcome stress(const WorkerTest& test, const WorkerStep& step) {
  return run_stress_test(*step.gpu, test.name, *test.stress_kernel, step.args.seconds,
                         step.args.seed, step.sink);
}

Outcome isolate(const WorkerTest&, const WorkerStep& step) {
  // find_worker_test has already matched the prefix, so the name is at least as long as
  // kIsolatePrefix. For "isolate_tex", kind is "tex" and the tex row's kernel is passed; for
  // "isolate_sms" no stress row matches, so the runner gets nullopt.
  const std::string_view kind = std::string_view(step.args.test).substr(kIsolatePrefix.size());
  const WorkerTest* stressed = find_stress_test(kind);
  return run_isolation_test(*step.gpu, kind,
                            stressed ? stressed->stress_kernel : std::nullopt,
                            step.args.seconds, step.args.seed, step.args.from, step.sink);
}

// passes_of turns a --passes of 0 or below into 1, so the runner always gets at least one pass.
Outcome vram(const WorkerTest&, const WorkerStep& step) {
  return run_vram_test(*step.gpu, passes_of(step), step.args.max_gb, step.sink);
}

// The cast only ever sees a value of at least 1, never a negative int.
Outcome pcie(const WorkerTest&, const WorkerStep& step) {
  return run_pcie_test(*step.gpu, static_cast<std::uint32_t>(passes_of(step)), step.sink);
}

Outcome perf(const WorkerTest&, const WorkerStep& step) { return run_perf_test(*step.gpu, step.sink); }

Outcome fault(const WorkerTest&, const WorkerStep& step) {
  return run_fault_test(*step.gpu, step.args.from, step.sink);
}

// The real surroundings of a CPU-side test, with its lines going to `sink`.
template <typename Env>
Env env_with(const LineSink& sink) {
  // Every field other than the sink keeps the Env type's default.
  Env env;
  env.sink = sink;
  return env;
}

// Only the two gemm kinds choose the GEMM workload; cpu_mix, cpu_single_mix and every other kind
// fall to the mix.
CpuWorkload workload_of(TestKind kind) {
  return kind == TestKind::kCpuGemm || kind == TestKind::kCpuSingleGemm ? CpuWorkload::kGemm
                                                                        : CpuWorkload::kMix;
}

// cpu_all gives back nothing to inspect, so this step always ends with the end line.
Outcome cpu_all_processors(const WorkerTest& test, const WorkerStep& step) {
  cpu_all(workload_of(test.kind), step.args.seconds, step.args.seed, env_with<CpuTestEnv>(step.sink));
  return std::nullopt;
}

Outcome cpu_one_at_a_time(const WorkerTest& test, const WorkerStep& step) {
  cpu_single(workload_of(test.kind), step.args.seconds, step.args.seed, step.args.from,
             env_with<CpuTestEnv>(step.sink));
  return std::nullopt;
}

Outcome ram(const WorkerTest&, const WorkerStep& step) {
  // Of all processes, this one should be the one to go when memory runs out.
  prefer_as_oom_victim();
  test_ram(passes_of(step), step.args.max_gb, step.args.seed, env_with<RamTestEnv>(step.sink));
  return std::nullopt;
}

Outcome disk(const WorkerTest&, const WorkerStep& step) {
  // The path and label go through as given, including empty ones.
  test_disk(step.args.path, step.args.label, step.args.max_gb, env_with<DiskTestEnv>(step.sink));
  return std::nullopt;
}

using enum TestKind;
constexpr auto kGpu = WorkerSide::kGpu;
constexpr auto kCpu = WorkerSide::kCpu;
// Rows with no kernel are skipped by find_stress_test, so they never count as stress kinds.
constexpr std::nullopt_t kNoKernel = std::nullopt;

// The names are distinct, and no other name begins with "isolate_", so at most one row can match a
// name; the order only shapes worker_tests(). proves_all_sms is true for the six all-SM stress
// kernels, but false for tex even though tex has a kernel.
constexpr WorkerTest kTests[] = {
    {"sms", kSms, kGpu, kNoKernel, false, sms},
    {"alu", kAlu, kGpu, Kernel::kAlu, true, stress},
    {"smem", kSmem, kGpu, Kernel::kSmem, true, stress},
    {"tensor", kTensor, kGpu, Kernel::kTensor, true, stress},
    {"gemm", kGemm, kGpu, Kernel::kGemm, true, stress},
    {"sgemm", kSgemm, kGpu, Kernel::kSgemm, true, stress},
    {"gemma", kGemma, kGpu, Kernel::kGemmAsync, true, stress},
    {"tex", kTex, kGpu, Kernel::kTex, false, stress},
    {kIsolatePrefix, kIsolate, kGpu, kNoKernel, false, isolate},
    {"vram", kVram, kGpu, kNoKernel, false, vram},
    {"pcie", kPcie, kGpu, kNoKernel, false, pcie},
    {"perf", kPerf, kGpu, kNoKernel, false, perf},
    {"fault", kFault, kGpu, kNoKernel, false, fault},
    {"cpu_mix", kCpuMix, kCpu, kNoKernel, false, cpu_all_processors},
    {"cpu_gemm", kCpuGemm, kCpu, kNoKernel, false, cpu_all_processors},
    {"cpu_single_mix", kCpuSingleMix, kCpu, kNoKernel, false, cpu_one_at_a_time},
    {"cpu_single_gemm", kCpuSingleGemm, kCpu, kNoKernel, false, cpu_one_at_a_time},
    {"ram", kRam, kCpu, kNoKernel, false, ram},
    {"disk", kDisk, kCpu, kNoKernel, false, disk},
};

}  // namespace

// The span views the static array, so it stays valid for the whole run.
std::span<const WorkerTest> worker_tests() { return kTests; }

const WorkerTest* find_worker_test(std::string_view name) {
  for (const WorkerTest& t : kTests) {
    // "isolate_gemm" and even a bare "isolate_" take the isolate row, the latter leaving an empty
    // kind. Other rows need equality, so "gemma" selects only its own row, never "gemm".
    const bool match = t.kind == TestKind::kIsolate ? name.starts_with(t.name) : name == t.name;
    if (match) return &t;
  }
  return nullptr;
}

// Only rows with a kernel count, so "sms" or "vram" give null even though they are test names.
const WorkerTest* find_stress_test(std::string_view kind) {
  for (const WorkerTest& t : kTests)
    if (t.stress_kernel && t.name == kind) return &t;
  return nullptr;
}

WorkerSide worker_side(std::string_view name) {
  // For example, "cpu_foo" has no row and goes to the CPU side, and "foo" goes to the GPU side;
  // each side then rejects it as unknown.
  if (const WorkerTest* t = find_worker_test(name)) return t->side;
  return name.starts_with("cpu_") ? WorkerSide::kCpu : WorkerSide::kGpu;
}

int run_named_test(WorkerSide side, const WorkerStep& step) {
  const WorkerTest* test = find_worker_test(step.args.test);
  // A name registered for the other side, such as "ram" asked of the GPU side, is reported as
  // unknown too, with exit code 2.
  if (test == nullptr || test->side != side) {
    write_error(step.sink, "unknown test " + step.args.test);
    return 2;
  }
  // A crash writes its crash line and ends the process with kCrashExitCode, so the end line and
  // exit code 0 are reached only after a run returns no crash.
  if (const std::optional<Crash> crash = test->run(*test, step))
    end_step(step.sink, crash_line(*crash), kCrashExitCode);
  end_step(step.sink, kEndLine, 0);
}

}  // namespace orvel::tester
