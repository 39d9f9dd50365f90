// The perf test: arithmetic throughput of the GPU's units with four
// dedicated kernels, and device-memory bandwidth with a copy kernel.
#include <algorithm>
#include <chrono>

#include "common/json/json_writer.h"
#include "tester/worker/gpu_context.h"
#include "tester/worker/line_protocol.h"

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

void emit_perf_line(const std::string& name, double value, const std::string& unit) {
  JsonWriter w;
  w.begin_object().kv("ev", "perf").kv("name", name).kv("value", value).kv("unit", unit).end();
  emit_line(w.str());
}

double seconds_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

}  // namespace

double GpuContext::perf_kernel(const std::string& kernel, double ops_per_iteration,
                               const std::string& unit) {
  if (!has_kernel(kernel)) return -1;
  const std::uint32_t grid = occupancy(kernel) * sm_count_or_1() * 4;
  std::uint32_t iters = 64;
  double best = 0;
  for (int l = 0; l < kPerfLaunches; ++l) {
    void* params[2] = {&perf_output, &iters};
    const Clock::time_point start = Clock::now();
    if (!launch(kernel, grid, kThreads, params)) emit_crash(kernel, -1, last_error);
    if (!check(api.cuCtxSynchronize(), kernel)) emit_crash(kernel, -1, last_error);
    const double t = seconds_between(start, Clock::now());
    if (t > kShortestCountedSeconds) {
      const double rate = double(grid) * kThreads * iters * ops_per_iteration / t / 1e12;
      best = std::max(best, rate);
      if (t < kLongEnoughSeconds) iters *= 2;
    } else {
      iters *= 2;
    }
  }
  emit_perf_line(kernel, best, unit);
  return best;
}

void GpuContext::test_perf() {
  // The kernels store into it only when their sum hits a sentinel value, so
  // that the compiler keeps their arithmetic; nothing reads it. Without it a
  // launch would get a null address, and a store there would read as a GPU
  // fault.
  if (!check(api.cuMemAlloc_v2(&perf_output, 64), "alloc")) {
    emit_error(last_error);
    return;
  }
  const double fp32 = perf_kernel("og_perf_fp32", 256, "TFLOPS");
  const double fp64 = perf_kernel("og_perf_fp64", 128, "TFLOPS");
  const double int32 = perf_kernel("og_perf_int32", 256, "TIOPS");
  const double tensor = perf_kernel("og_perf_tensor", 1024, "TFLOPS");

  double vram_gbps = -1;
  cu::DevicePtr source = 0, destination = 0;
  const bool have_source = api.cuMemAlloc_v2(&source, kCopyBytes) == cu::kSuccess;
  const bool have_destination =
      have_source && api.cuMemAlloc_v2(&destination, kCopyBytes) == cu::kSuccess;
  if (have_source && have_destination) {
    std::uint64_t elements = kCopyBytes / 16;
    double best = 0;
    for (int l = 0; l < kCopyLaunches; ++l) {
      void* params[3] = {&source, &destination, &elements};
      const Clock::time_point start = Clock::now();
      if (!launch("og_perf_copy", sm_count_or_1() * 16, kThreads, params))
        emit_crash("copy", -1, last_error);
      if (!check(api.cuCtxSynchronize(), "copy")) emit_crash("copy", -1, last_error);
      const double t = seconds_between(start, Clock::now());
      // One GiB read and one written per launch.
      best = std::max(best, 2.0 * kCopyBytes / 1e9 / t);
    }
    emit_perf_line("vram_bandwidth", best, "GB/s");
    vram_gbps = best;
  }
  if (have_source) api.cuMemFree_v2(source);
  if (have_destination) api.cuMemFree_v2(destination);

  JsonWriter w;
  w.begin_object()
      .kv("ev", "result")
      .kv("kind", "perf")
      .kv("fp32_tflops", fp32)
      .kv("fp64_tflops", fp64)
      .kv("int32_tiops", int32)
      .kv("tensor_fp16_tflops", tensor)
      .kv("vram_gbps", vram_gbps)
      .end();
  emit_line(w.str());
}

}  // namespace orvel::tester
