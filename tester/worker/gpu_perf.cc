// The perf test: arithmetic throughput of the GPU's units with four
// dedicated kernels, and device-memory bandwidth with a copy kernel.
#include <algorithm>
#include <chrono>

#include "common/json/json_writer.h"
#include "tester/worker/gpu_context.h"
#include "tester/worker/gpu_measure.h"

namespace orvel::tester {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kThreads = 256;
constexpr int kPerfLaunches = 12;
constexpr int kCopyLaunches = 6;
constexpr std::uint64_t kCopyBytes = 1ull << 30;
// Launches up to this long are mostly overhead and clock ramp-up.
constexpr double kShortestCountedSeconds = 0.05;
// The iterations stop growing once a launch takes this long.
constexpr double kLongEnoughSeconds = 0.15;

void write_perf_line(const LineSink& sink, const char* name, double value, const char* unit) {
  JsonWriter w;
  w.begin_object().kv("ev", "perf").kv("name", name).kv("value", value).kv("unit", unit).end();
  sink(w.str());
}

double seconds_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// The best rate of one perf kernel in 10^12 operations per second, from 12
// timed launches with growing iterations, and its perf line; -1 (and no
// line) when the kernel is not loaded.
struct PerfRate {
  double best = -1;
  std::optional<Crash> crash;
};
PerfRate perf_kernel(GpuContext& gpu, cu::DevicePtr& output, Kernel kernel,
                     double ops_per_iteration, const char* unit, const LineSink& sink) {
  if (!gpu.has_kernel(kernel)) return {};
  const char* name = kernel_name(kernel);
  const std::uint32_t grid = gpu.occupancy(kernel) * gpu.sm_count_or_1() * 4;
  std::uint32_t iters = 64;
  double best = 0;
  for (int l = 0; l < kPerfLaunches; ++l) {
    void* params[2] = {&output, &iters};
    const Clock::time_point start = Clock::now();
    if (!gpu.launch_and_wait(kernel, grid, kThreads, params, name))
      return {-1, Crash{name, -1, gpu.last_error}};
    const double t = seconds_between(start, Clock::now());
    if (t > kShortestCountedSeconds) {
      const double rate = double(grid) * kThreads * iters * ops_per_iteration / t / 1e12;
      best = std::max(best, rate);
      if (t < kLongEnoughSeconds) iters *= 2;
    } else {
      iters *= 2;
    }
  }
  write_perf_line(sink, name, best, unit);
  return {best, std::nullopt};
}

}  // namespace

std::optional<Crash> run_perf_test(GpuContext& gpu, const LineSink& sink) {
  CudaApi& api = gpu.api;
  // The kernels store into it only when their sum hits a sentinel value, so
  // that the compiler keeps their arithmetic; nothing reads it. Without it a
  // launch would get a null address, and a store there would read as a GPU
  // fault.
  cu::DevicePtr output = 0;
  if (!gpu.check(api.cuMemAlloc_v2(&output, 64), "alloc")) {
    write_error(sink, gpu.last_error);
    return std::nullopt;
  }
  struct Figure {
    Kernel kernel;
    double ops_per_iteration;
    const char* unit;
  };
  constexpr Figure kFigures[] = {{Kernel::kPerfFp32, 256, "TFLOPS"},
                                 {Kernel::kPerfFp64, 128, "TFLOPS"},
                                 {Kernel::kPerfInt32, 256, "TIOPS"},
                                 {Kernel::kPerfTensor, 1024, "TFLOPS"}};
  double rates[4];
  for (int f = 0; f < 4; ++f) {
    PerfRate r = perf_kernel(gpu, output, kFigures[f].kernel, kFigures[f].ops_per_iteration,
                             kFigures[f].unit, sink);
    if (r.crash) return r.crash;
    rates[f] = r.best;
  }

  double vram_gbps = -1;
  cu::DevicePtr source = 0, destination = 0;
  // Without room for both buffers the bandwidth is not measured (-1).
  const bool have_source = api.cuMemAlloc_v2(&source, kCopyBytes) == cu::kSuccess;
  const bool have_destination =
      have_source && api.cuMemAlloc_v2(&destination, kCopyBytes) == cu::kSuccess;
  if (have_source && have_destination) {
    std::uint64_t elements = kCopyBytes / 16;
    double best = 0;
    for (int l = 0; l < kCopyLaunches; ++l) {
      void* params[3] = {&source, &destination, &elements};
      const Clock::time_point start = Clock::now();
      if (!gpu.launch_and_wait(Kernel::kPerfCopy, gpu.sm_count_or_1() * 16, kThreads, params,
                               "copy"))
        return Crash{"copy", -1, gpu.last_error};
      const double t = seconds_between(start, Clock::now());
      // One GiB read and one written per launch.
      best = std::max(best, 2.0 * kCopyBytes / 1e9 / t);
    }
    write_perf_line(sink, "vram_bandwidth", best, "GB/s");
    vram_gbps = best;
  }
  if (have_source) api.cuMemFree_v2(source);
  if (have_destination) api.cuMemFree_v2(destination);

  JsonWriter w;
  w.begin_object()
      .kv("ev", "result")
      .kv("kind", "perf")
      .kv("fp32_tflops", rates[0])
      .kv("fp64_tflops", rates[1])
      .kv("int32_tiops", rates[2])
      .kv("tensor_fp16_tflops", rates[3])
      .kv("vram_gbps", vram_gbps)
      .end();
  sink(w.str());
  return std::nullopt;
}

}  // namespace orvel::tester
