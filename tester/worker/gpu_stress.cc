#include "tester/worker/gpu_stress.h"

#include <algorithm>
#include <chrono>
#include <set>

#include "common/json/json_writer.h"
#include "tester/worker/gpu_context.h"
#include "tester/worker/line_protocol.h"

namespace orvel::tester {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kMaxIters = 1u << 20;
constexpr std::uint32_t kReplicas = 3;
constexpr std::uint32_t kIsolationRoundSeedStep = 7919;

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The kernel of a stress kind, when this GPU has it; otherwise the error
// line that says so (the name given is the one the line must carry).
std::optional<std::string> loaded_kernel(GpuContext& gpu, const std::string& kind,
                                         const std::string& name_in_error) {
  std::optional<std::string> kernel = kernel_for_test(kind);
  if (!kernel || !gpu.has_kernel(*kernel)) {
    emit_error("test " + name_in_error + " not supported on this GPU");
    return std::nullopt;
  }
  return kernel;
}

// Buffers for launches of items x replicas (and of items x 1, which is
// smaller). A failure is an error line: the GPU is still usable.
bool prepare_buffers(GpuContext& gpu, TestBuffers& buffers, const std::string& kernel,
                     std::uint32_t items) {
  if (!gpu.alloc_buffers(buffers, kernel) || !gpu.queue_fits(buffers, kernel, items, kReplicas)) {
    emit_error(gpu.last_error);
    return false;
  }
  return true;
}

void add_counts(SmCounts& total, const SmCounts& more) {
  for (const auto& [sm, count] : more) total[sm] += count;
}

}  // namespace

std::optional<std::string> kernel_for_test(const std::string& kind) {
  static const std::map<std::string, std::string> kKernels = {
      {"alu", "og_alu"},     {"smem", "og_smem"},         {"tensor", "og_tensor"},
      {"gemm", "og_gemm"},   {"sgemm", "og_sgemm"},       {"gemma", "og_gemm_async"},
      {"tex", "og_tex"}};
  auto it = kKernels.find(kind);
  if (it == kKernels.end()) return std::nullopt;
  return it->second;
}

std::uint64_t majority_vote(std::uint32_t items, const std::vector<std::uint64_t>& results,
                            const std::vector<std::uint32_t>& sms, SmCounts& counts,
                            std::vector<std::uint64_t>* reference) {
  if (reference) reference->assign(items, 0);
  const std::size_t n = items;
  if (results.size() < kReplicas * n || sms.size() < kReplicas * n) return 0;
  std::uint64_t disagreements = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t a = results[i], b = results[n + i], c = results[2 * n + i];
    std::uint64_t majority;
    if (a == b || a == c) {
      majority = a;
    } else if (b == c) {
      majority = b;
    } else {
      continue;  // three different values: no SM can be blamed
    }
    if (reference) (*reference)[i] = majority;
    for (std::uint32_t r = 0; r < kReplicas; ++r) {
      const std::size_t slot = r * n + i;
      if (results[slot] == majority) continue;
      ++disagreements;
      if (sms[slot] != kNoSm) ++counts[static_cast<int>(sms[slot])];
    }
  }
  return disagreements;
}

CalibrationStep stress_calibration_step(std::uint32_t iters, double ms) {
  if (ms > 72 || iters >= kMaxIters) return {true, std::max<std::uint32_t>(iters, 1)};
  const double factor = ms > 0.5 && 120 / ms <= 16 ? 120 / ms : 16;
  const double next = std::min<double>(kMaxIters, factor * iters);
  return {false, std::max<std::uint32_t>(static_cast<std::uint32_t>(next), 1)};
}

CalibrationStep isolation_calibration_step(std::uint32_t iters, double ms) {
  if (ms > 90 || iters >= kMaxIters) return {true, std::max<std::uint32_t>(iters, 1)};
  const double factor = std::min(16.0, 150 / std::max(0.5, ms));
  const double next = std::min<double>(kMaxIters, factor * iters);
  return {false, std::max<std::uint32_t>(static_cast<std::uint32_t>(next), 1)};
}

void emit_sms_line(const std::vector<int>& ids) {
  JsonWriter w;
  w.begin_object().kv("ev", "sms").key("ids").begin_array();
  for (int id : ids) w.value(static_cast<long long>(id));
  w.end().end();
  emit_line(w.str());
}

void run_stress_test(GpuContext& gpu, const std::string& test, double seconds,
                     std::uint32_t seed) {
  std::optional<std::string> found = loaded_kernel(gpu, test, test);
  if (!found) return;
  const std::string& kernel = *found;
  const std::uint32_t items =
      std::min(gpu.sm_count_or_1() * 256 / kReplicas, gpu.occupancy(kernel) * gpu.sm_count_or_1());
  TestBuffers buffers;
  if (!prepare_buffers(gpu, buffers, kernel, items)) return;

  std::vector<std::uint64_t> results;
  std::vector<std::uint32_t> sms;
  double ms = 0;
  auto run = [&](std::uint32_t launch_seed, std::uint32_t iters) {
    if (!gpu.run_queue(buffers, kernel, items, kReplicas, -1, launch_seed, iters, results, sms, ms))
      emit_crash(kernel, -1, gpu.last_error);
  };

  std::uint32_t iters = 16;
  for (std::uint32_t calibration_seed = 1234; calibration_seed <= 1241; ++calibration_seed) {
    run(calibration_seed, iters);
    CalibrationStep step = stress_calibration_step(iters, ms);
    iters = step.iters;
    if (step.stop) break;
  }

  const Clock::time_point t0 = Clock::now();
  Clock::time_point last_tick = t0;
  std::uint32_t launches = 0;
  std::uint64_t items_total = 0, mismatch_total = 0;
  std::set<std::uint32_t> seen;
  SmCounts total;
  while (seconds > seconds_since(t0)) {
    run(seed + launches, iters);
    SmCounts counts;
    const std::uint64_t mismatches = majority_vote(items, results, sms, counts);
    mismatch_total += mismatches;
    for (std::uint32_t sm : sms)
      if (sm != kNoSm) seen.insert(sm);
    add_counts(total, counts);
    ++launches;
    items_total += static_cast<std::uint64_t>(items) * kReplicas;

    const Clock::time_point now = Clock::now();
    if (mismatches > 0 || now - last_tick >= std::chrono::seconds(1)) {
      last_tick = now;
      JsonWriter w;
      w.begin_object()
          .kv("ev", "tick")
          .kv("kind", test)
          .kv("t", std::chrono::duration<double>(now - t0).count())
          .kv("launches", launches)
          .kv("items", static_cast<unsigned long long>(items_total))
          .kv("mismatch", static_cast<unsigned long long>(mismatch_total))
          .kv("ms", ms);
      write_sm_counts(w, counts);
      w.end();
      emit_line(w.str());
    }
  }

  JsonWriter w;
  w.begin_object()
      .kv("ev", "result")
      .kv("kind", test)
      .kv("seconds", seconds_since(t0))
      .kv("launches", launches)
      .kv("items", static_cast<unsigned long long>(items_total))
      .kv("mismatch", static_cast<unsigned long long>(mismatch_total))
      .kv("sms_seen", static_cast<unsigned>(seen.size()))
      .kv("iters", iters);
  write_sm_counts(w, total);
  w.end();
  emit_line(w.str());
}

void run_isolation_test(GpuContext& gpu, const std::string& kind, double seconds,
                        std::uint32_t seed, int from) {
  std::optional<std::string> found = loaded_kernel(gpu, kind, kind);
  if (!found) return;
  const std::string& kernel = *found;
  if (!gpu.scan_sms()) emit_crash("scan", -1, gpu.last_error);
  // Three blocks' worth of items per SM slot of occupancy: the isolated
  // launch gives the one SM several rounds of the queue.
  const std::uint32_t count = 3 * gpu.occupancy(kernel);
  TestBuffers buffers;
  if (!prepare_buffers(gpu, buffers, kernel, count)) return;

  std::vector<std::uint64_t> all_results, iso_results, reference;
  std::vector<std::uint32_t> all_sms, iso_sms;
  double ms = 0;

  std::uint32_t iters = 16;
  if (!gpu.sm_ids.empty()) {
    const int lowest = gpu.sm_ids.front();
    for (std::uint32_t calibration_seed = 99; calibration_seed <= 108; ++calibration_seed) {
      if (!gpu.run_queue(buffers, kernel, count, 1, lowest, calibration_seed, iters, iso_results,
                         iso_sms, ms))
        emit_crash(kernel, lowest, gpu.last_error);
      CalibrationStep step = isolation_calibration_step(iters, ms);
      iters = step.iters;
      if (step.stop) break;
    }
  }
  emit_sms_line(gpu.sm_ids);

  for (int id : gpu.sm_ids) {
    // Both signed: from = -1 takes every SM.
    if (id < from) continue;
    {
      JsonWriter w;
      w.begin_object().kv("ev", "iso_start").kv("kind", kind).kv("sm", id).end();
      emit_line(w.str());
    }
    SmCounts counts;
    std::uint32_t launches = 0;
    std::uint64_t mismatch = 0, nomajority = 0;
    std::uint32_t s = seed + static_cast<std::uint32_t>(id);
    const Clock::time_point t0 = Clock::now();
    while (seconds > seconds_since(t0)) {
      if (!gpu.run_queue(buffers, kernel, count, kReplicas, -1, s, iters, all_results, all_sms, ms))
        emit_crash(kernel, -1, gpu.last_error);
      majority_vote(count, all_results, all_sms, counts, &reference);
      if (!gpu.run_queue(buffers, kernel, count, 1, id, s, iters, iso_results, iso_sms, ms))
        emit_crash(kernel, id, gpu.last_error);
      for (std::uint32_t i = 0; i < count; ++i) {
        if (reference[i] == 0) {
          ++nomajority;
        } else if (iso_sms[i] == static_cast<std::uint32_t>(id) && iso_results[i] != reference[i]) {
          // Slots that another SM took (or no SM) say nothing about this one.
          ++mismatch;
        }
      }
      ++launches;
      s += kIsolationRoundSeedStep;
    }
    JsonWriter w;
    w.begin_object()
        .kv("ev", "iso")
        .kv("kind", kind)
        .kv("sm", id)
        .kv("launches", launches)
        .kv("mismatch", static_cast<unsigned long long>(mismatch))
        .kv("nomajority", static_cast<unsigned long long>(nomajority))
        .kv("seconds", seconds_since(t0));
    write_sm_counts(w, counts);
    w.end();
    emit_line(w.str());
  }

  JsonWriter w;
  w.begin_object().kv("ev", "result").kv("kind", "isolate_" + kind).end();
  emit_line(w.str());
}

}  // namespace orvel::tester
