/*
 * Runs the tests that look for faulty SMs on a GpuContext and writes their JSON lines through the
 * sink. A stress or isolation test first scans the SMs and sizes its buffers with prepare_buffers.
 * It then calibrates the per-launch iteration count until a launch takes roughly a target time,
 * and loops launches until its seconds run out. Each full-GPU launch computes every item in three
 * replicas; majority_vote charges each dissenting replica to the SM that produced it, and
 * take_unknown_sms splits off ids the scan did not find. A failed launch ends the step as a Crash,
 * while a missing kernel or buffer is only an error line.
 */
#include "tester/worker/gpu_stress.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <string>

#include "common/json/json_writer.h"
#include "tester/worker/gpu_context.h"
#include "tester/worker/line_protocol.h"

namespace orvel::tester {

namespace {

using Clock = std::chrono::steady_clock;

// Ceiling for calibration: 1 << 20 = 1048576 inner iterations; reaching it stops calibrating even
// if launches are still short.
constexpr std::uint32_t kMaxIters = 1u << 20;
// Every item is computed this many times per full-GPU launch; majority_vote reads exactly three
// replicas (a, b, c), so changing this needs the vote changed too.
constexpr std::uint32_t kReplicas = 3;
// Added to an SM's seed after each isolation round, so successive rounds on one SM use different
// seeds.
constexpr std::uint32_t kIsolationRoundSeedStep = 7919;

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Whether this GPU has the kernel of a stress kind; otherwise the error line
// that says so (the name given is the one the line must carry).
bool kernel_loaded(GpuContext& gpu, std::optional<Kernel> kernel, std::string_view name_in_error,
                   const LineSink& sink) {
  // An absent kernel (no stress test of that name) and a kernel this GPU lacks give the same error
  // line; false makes the caller return without a crash.
  if (kernel && gpu.has_kernel(*kernel)) return true;
  write_error(sink, "test " + std::string(name_in_error) + " not supported on this GPU");
  return false;
}

// Buffers for launches of items x replicas (and of items x 1, which is
// smaller). A failure is an error line: the GPU is still usable.
bool prepare_buffers(GpuContext& gpu, TestBuffers& buffers, Kernel kernel, std::uint32_t items,
                     const LineSink& sink) {
  if (!gpu.alloc_buffers(buffers, kernel)) {
    write_error(sink, gpu.last_error);
    return false;
  }
  // gemm_info is written only after allocation succeeds and gives operand_bytes in whole MiB; for
  // example, 100663296 bytes gives 96.
  if (is_gemm_buffer(kernel_info(kernel).operands)) {
    JsonWriter w;
    w.begin_object()
        .kv("ev", "gemm_info")
        .kv("buffer_mb", static_cast<unsigned long long>(buffers.operand_bytes >> 20))
        .end();
    sink(w.str());
  }
  // The check uses the replicated shape, items x kReplicas, which is the larger one, so a launch
  // of items x 1 fits as well.
  if (!gpu.queue_fits(buffers, kernel, items, kReplicas)) {
    write_error(sink, gpu.last_error);
    return false;
  }
  return true;
}

void write_sms_line(const std::vector<int>& ids, const LineSink& sink) {
  JsonWriter w;
  w.begin_object().kv("ev", "sms").key("ids").begin_array();
  for (int id : ids) w.value(static_cast<long long>(id));
  w.end().end();
  sink(w.str());
}

// The crash names the kernel and the target SM, which is -1 when the launch ran on the whole GPU.
Crash launch_crash(const GpuContext& gpu, Kernel kernel, int target) {
  return {kernel_name(kernel), target, gpu.last_error};
}

void add_counts(SmCounts& total, const SmCounts& more) {
  for (const auto& [sm, count] : more) total[sm] += count;
}

// Whether `id` (an SM id read back, or a key of SmCounts) is among the
// card's sorted SM ids.
bool is_card_sm(const std::vector<int>& card_sms, std::int64_t id) {
  // The range check comes before the cast, so a 64-bit id above INT32_MAX is rejected instead of
  // wrapping to an int that could be a real SM; binary_search needs card_sms sorted.
  return id >= 0 && id <= INT32_MAX && std::binary_search(card_sms.begin(), card_sms.end(), static_cast<int>(id));
}

void write_unknown_sms(JsonWriter& w, std::uint64_t unknown) {
  if (unknown != 0) w.kv("bad_unknown_sm", static_cast<unsigned long long>(unknown));
}

}  // namespace

// Erases while iterating: erase returns the next iterator, so the loop only advances by hand on
// kept entries. For example, counts {3:2, 9999:1} with card SMs 0..79 leaves {3:2} and returns 1.
std::uint64_t take_unknown_sms(SmCounts& counts, const std::vector<int>& card_sms) {
  std::uint64_t unknown = 0;
  for (auto it = counts.begin(); it != counts.end();) {
    if (is_card_sm(card_sms, it->first)) {
      ++it;
    } else {
      unknown += it->second;
      it = counts.erase(it);
    }
  }
  return unknown;
}

std::uint64_t majority_vote(std::uint32_t items, const std::vector<std::uint64_t>& results,
                            const std::vector<std::uint32_t>& sms, SmCounts& counts,
                            std::vector<std::uint64_t>* reference) {
  // reference is zero-filled first, so an item without a majority reads 0, and so does every item
  // when the vectors are short.
  if (reference) reference->assign(items, 0);
  const std::size_t n = items;
  // Short result or SM vectors count nothing and return 0 rather than reading out of range.
  if (results.size() < kReplicas * n || sms.size() < kReplicas * n) return 0;
  std::uint64_t disagreements = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t a = results[i], b = results[n + i], c = results[2 * n + i];
    std::uint64_t majority;
    // Example: a = 5, b = 5, c = 7 gives majority 5; only replica 2 (slot 2n + i) disagrees, and
    // its SM gets 1.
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
  // Example: 16 iters taking 10 ms give factor 120 / 10 = 12 and 192 iters next. Both 0.3 ms and 5
  // ms cap the factor at 16, giving 256. A launch over 72 ms stops with iters kept (at least 1).
  const double factor = ms > 0.5 && 120 / ms <= 16 ? 120 / ms : 16;
  const double next = std::min<double>(kMaxIters, factor * iters);
  return {false, std::max<std::uint32_t>(static_cast<std::uint32_t>(next), 1)};
}

CalibrationStep isolation_calibration_step(std::uint32_t iters, double ms) {
  if (ms > 90 || iters >= kMaxIters) return {true, std::max<std::uint32_t>(iters, 1)};
  // max(0.5, ms) keeps a 0 ms launch from dividing by zero. 16 iters at 10 ms give factor 15 and
  // 240 iters; at 2 ms the factor of 75 is capped to 16, giving 256.
  const double factor = std::min(16.0, 150 / std::max(0.5, ms));
  const double next = std::min<double>(kMaxIters, factor * iters);
  return {false, std::max<std::uint32_t>(static_cast<std::uint32_t>(next), 1)};
}

std::optional<Crash> run_sms_test(GpuContext& gpu, const LineSink& sink) {
  // A scan failure is a crash with target -1, since no SM id is known yet.
  if (!gpu.scan_sms()) return Crash{"scan", -1, gpu.last_error};
  write_sms_line(gpu.sm_ids, sink);
  return std::nullopt;
}

std::optional<Crash> run_fault_test(GpuContext& gpu, int sm, const LineSink& sink) {
  std::uint32_t target = static_cast<std::uint32_t>(sm);
  void* params[1] = {&target};
  // Eight blocks of 64 threads per SM. Only a failed launch is a crash here, because the fault
  // itself is read at synchronisation.
  if (!gpu.launch(Kernel::kFault, gpu.sm_count_or_1() * 8, 64, params))
    return Crash{"fault", sm, gpu.last_error};
  // The synchronisation result, success or the fault's error text, becomes the result line's
  // message.
  const cu::Result synced = gpu.api.cuCtxSynchronize();
  JsonWriter w;
  w.begin_object()
      .kv("ev", "result")
      .kv("kind", "fault")
      .kv("sm", sm)
      .kv("msg", cuda_error_text(gpu.api, synced))
      .end();
  sink(w.str());
  return std::nullopt;
}

std::optional<Crash> run_stress_test(GpuContext& gpu, std::string_view test, Kernel kernel,
                                     double seconds, std::uint32_t seed, const LineSink& sink) {
  if (!kernel_loaded(gpu, kernel, test, sink)) return std::nullopt;
  // The scan comes before sizing because its sm_ids decide which ids count as SMs in the vote and
  // in sms_seen.
  if (!gpu.scan_sms()) return Crash{"scan", -1, gpu.last_error};
  // Items are the smaller of 256 slots per SM split over the replicas and one occupancy wave. For
  // example, 80 SMs with occupancy 16 give min(6826, 1280) = 1280 items, which is 3840 slots per
  // launch.
  const std::uint32_t items =
      std::min(gpu.sm_count_or_1() * 256 / kReplicas, gpu.occupancy(kernel) * gpu.sm_count_or_1());
  TestBuffers buffers;
  if (!prepare_buffers(gpu, buffers, kernel, items, sink)) return std::nullopt;

  std::vector<std::uint64_t> results;
  std::vector<std::uint32_t> sms;
  double ms = 0;
  // Every launch overwrites the same results, sms and ms, and each step reads them right after its
  // own run.
  auto run = [&](std::uint32_t launch_seed, std::uint32_t iters) {
    return gpu.run_queue(buffers, kernel, items, kReplicas, -1, launch_seed, iters, results, sms,
                         ms);
  };

  std::uint32_t iters = 16;
  // At most eight calibration launches run, on fixed seeds 1234 to 1241. The iters left after the
  // loop sets the launch length for the whole timed run, even when no stop was reached.
  for (std::uint32_t calibration_seed = 1234; calibration_seed <= 1241; ++calibration_seed) {
    if (!run(calibration_seed, iters)) return launch_crash(gpu, kernel, -1);
    CalibrationStep step = stress_calibration_step(iters, ms);
    iters = step.iters;
    if (step.stop) break;
  }

  const Clock::time_point t0 = Clock::now();
  Clock::time_point last_tick = t0;
  std::uint32_t launches = 0;
  std::uint64_t items_total = 0, mismatch_total = 0, unknown_total = 0;
  std::set<std::uint32_t> seen;
  SmCounts total;
  // Time is checked before each launch, so the last launch can run past `seconds` by up to one
  // launch time.
  while (seconds > seconds_since(t0)) {
    if (!run(seed + launches, iters)) return launch_crash(gpu, kernel, -1);
    SmCounts counts;
    const std::uint64_t mismatches = majority_vote(items, results, sms, counts);
    const std::uint64_t unknown = take_unknown_sms(counts, gpu.sm_ids);
    mismatch_total += mismatches;
    unknown_total += unknown;
    // sms_seen counts the distinct card SM ids that took any slot, whether or not they disagreed.
    for (std::uint32_t sm : sms)
      if (is_card_sm(gpu.sm_ids, sm)) seen.insert(sm);
    add_counts(total, counts);
    ++launches;
    items_total += static_cast<std::uint64_t>(items) * kReplicas;

    const Clock::time_point now = Clock::now();
    // A tick is written after any launch with mismatches, and otherwise at most once a second. Its
    // bad counts cover that launch only, while the result line carries the totals.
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
      write_unknown_sms(w, unknown);
      w.end();
      sink(w.str());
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
  write_unknown_sms(w, unknown_total);
  w.end();
  sink(w.str());
  return std::nullopt;
}

std::optional<Crash> run_isolation_test(GpuContext& gpu, std::string_view kind,
                                        std::optional<Kernel> found, double seconds,
                                        std::uint32_t seed, int from, const LineSink& sink) {
  // found is dereferenced only after kernel_loaded has confirmed it holds a value.
  if (!kernel_loaded(gpu, found, kind, sink)) return std::nullopt;
  const Kernel kernel = *found;
  if (!gpu.scan_sms()) return Crash{"scan", -1, gpu.last_error};
  // Three blocks' worth of items per SM slot of occupancy: the isolated
  // launch gives the one SM several rounds of the queue.
  const std::uint32_t count = 3 * gpu.occupancy(kernel);
  TestBuffers buffers;
  if (!prepare_buffers(gpu, buffers, kernel, count, sink)) return std::nullopt;

  std::vector<std::uint64_t> all_results, iso_results, reference;
  std::vector<std::uint32_t> all_sms, iso_sms;
  double ms = 0;

  std::uint32_t iters = 16;
  // Calibration runs one replica on the lowest scanned SM alone, with seeds 99 to 108 (at most ten
  // launches), so iters fits a single SM's time. With no SM ids it is skipped, and the SM loop
  // below does nothing.
  if (!gpu.sm_ids.empty()) {
    const int lowest = gpu.sm_ids.front();
    for (std::uint32_t calibration_seed = 99; calibration_seed <= 108; ++calibration_seed) {
      if (!gpu.run_queue(buffers, kernel, count, 1, lowest, calibration_seed, iters, iso_results,
                         iso_sms, ms))
        return launch_crash(gpu, kernel, lowest);
      CalibrationStep step = isolation_calibration_step(iters, ms);
      iters = step.iters;
      if (step.stop) break;
    }
  }
  write_sms_line(gpu.sm_ids, sink);

  for (int id : gpu.sm_ids) {
    // Both signed: from = -1 takes every SM.
    if (id < from) continue;
    {
      JsonWriter w;
      w.begin_object().kv("ev", "iso_start").kv("kind", kind).kv("sm", id).end();
      sink(w.str());
    }
    SmCounts counts;
    std::uint32_t launches = 0;
    std::uint64_t mismatch = 0, nomajority = 0, unknown = 0;
    // Each SM starts from seed + id, so a rerun started from a given SM repeats that SM's seeds.
    std::uint32_t s = seed + static_cast<std::uint32_t>(id);
    const Clock::time_point t0 = Clock::now();
    while (seconds > seconds_since(t0)) {
      // Each round runs a full-GPU launch of three replicas, whose vote sets reference. It then
      // runs the same seed and iters on SM id alone with one replica, so both launches compute the
      // same items and can be compared slot by slot.
      if (!gpu.run_queue(buffers, kernel, count, kReplicas, -1, s, iters, all_results, all_sms, ms))
        return launch_crash(gpu, kernel, -1);
      // Blame from the full-GPU vote accumulates in counts across this SM's rounds and is written
      // on its iso line.
      majority_vote(count, all_results, all_sms, counts, &reference);
      unknown += take_unknown_sms(counts, gpu.sm_ids);
      if (!gpu.run_queue(buffers, kernel, count, 1, id, s, iters, iso_results, iso_sms, ms))
        return launch_crash(gpu, kernel, id);
      for (std::uint32_t i = 0; i < count; ++i) {
        // 0 is the vote's mark for an item without a majority; such an item cannot judge this SM.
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
    write_unknown_sms(w, unknown);
    w.end();
    sink(w.str());
  }

  JsonWriter w;
  // After all selected SMs, one result line is written under the full test name, isolate_ plus
  // kind.
  w.begin_object().kv("ev", "result").kv("kind", "isolate_" + std::string(kind)).end();
  sink(w.str());
  return std::nullopt;
}

}  // namespace orvel::tester
