// Emulations of the kernels that are not work queues: og_fill, og_mem_write,
// og_mem_check, og_smscan, og_fault, the four perf kernels and og_perf_copy.
//
// Keys of the driver configuration read here (Launch::config):
//   vram_stuck=<global word>:<value>[,...]  VRAM cells that always read as
//       the value, whatever og_mem_write or og_mem_check stores (global word
//       index as the VRAM kernels count it: first index + i).
//   fp32_tflops, fp64_tflops, int32_tiops, tensor_tflops, copy_gbps: the
//       perf kernels and og_perf_copy do not compute; a launch takes
//       (operations or bytes) / rate, slept inside the launch. Without a key
//       the arithmetic rates are those of a 1.8 GHz SM (fp32 0.46 TFLOPS,
//       fp64 1/64 of it, int32 0.115 TIOPS, tensor 1.84 TFLOPS) times the
//       SMs the grid runs on; copies run at 400 GB/s.
// A word read by a block on an SM with the wrong-results fault comes back
// with bit 0 flipped when its global index is a multiple of 4096.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/sim/cuda/emu.h"
#include "tests/sim/cuda/emu_kernels.h"

namespace simcuda {

std::vector<StuckCell> vram_stuck_cells(Launch& launch) {
  std::vector<StuckCell> cells;
  const std::string text = launch.config("vram_stuck");
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find(',', pos);
    if (end == std::string::npos) end = text.size();
    const std::string item = text.substr(pos, end - pos);
    const size_t colon = item.find(':');
    if (colon != std::string::npos)
      cells.push_back({std::strtoull(item.c_str(), nullptr, 0),
                       uint32_t(std::strtoul(item.c_str() + colon + 1, nullptr, 0))});
    pos = end + 1;
  }
  return cells;
}

// Forces the stuck cells that fall into words[0, count) of first.. to their values.
void apply_stuck(const std::vector<StuckCell>& cells, uint32_t* words, uint64_t count, uint64_t first) {
  for (const auto& c : cells)
    if (c.index >= first && c.index - first < count) words[c.index - first] = c.value;
}

namespace {

// Runs body(begin, end) over [0, n), on a few host threads when `threaded`;
// the parts are disjoint, so the result does not depend on it.
template <typename Body>
void parallel_for(uint64_t n, bool threaded, Body body) {
  const unsigned hw = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
  if (!threaded || hw == 1 || n < 2) {
    body(uint64_t(0), n);
    return;
  }
  std::vector<std::thread> threads;
  const uint64_t part = (n + hw - 1) / hw;
  for (unsigned t = 0; t < hw; ++t) {
    const uint64_t begin = std::min(n, part * t), end = std::min(n, begin + part);
    threads.emplace_back([=] { body(begin, end); });
  }
  for (auto& th : threads) th.join();
}

// Word loops are split over threads from a million words on.
bool many_words(uint64_t count) { return count >= (1u << 20); }

// Blocks take the SM ids in turn, so the first blocks of a grid show every
// SM it runs on.
unsigned blocks_covering_all_sms(Launch& launch) { return std::min(launch.grid(), 1u << 16); }

void fill(Launch& launch) {
  const uint64_t count = launch.arg(1);
  const uint32_t seed = launch.arg_u32(2), mode = launch.arg_u32(3);
  if (count == 0) return;
  uint32_t* words = launch.mem<uint32_t>(launch.arg(0), count);
  if (!words) return;
  parallel_for(count, many_words(count), [=](uint64_t b, uint64_t e) {
    for (uint64_t i = b; i < e; ++i) words[i] = og_fill_word(i, seed, mode);
  });
}

void mem_write(Launch& launch) {
  const uint64_t count = launch.arg(1), first = launch.arg(2);
  const uint32_t value = launch.arg_u32(3), mode = launch.arg_u32(4), mask = launch.arg_u32(5);
  if (count == 0) return;
  uint32_t* words = launch.mem<uint32_t>(launch.arg(0), count);
  if (!words) return;
  parallel_for(count, many_words(count), [=](uint64_t b, uint64_t e) {
    for (uint64_t i = b; i < e; ++i) words[i] = og_vram_pattern(first + i, value, mode) ^ mask;
  });
  apply_stuck(vram_stuck_cells(launch), words, count, first);
}

void mem_check(Launch& launch) {
  const uint64_t count = launch.arg(1), first = launch.arg(2);
  const uint32_t value = launch.arg_u32(3), mode = launch.arg_u32(4), mask = launch.arg_u32(5);
  const bool rewrite = launch.arg_u32(6) != 0;
  const uint64_t errors_addr = launch.arg(7), samples_addr = launch.arg(8), per_sm_addr = launch.arg(10);
  const uint32_t capacity = launch.arg_u32(9);
  if (count == 0) return;
  uint32_t* words = launch.mem<uint32_t>(launch.arg(0), count);
  if (!words) return;
  const std::vector<StuckCell> stuck = vram_stuck_cells(launch);
  apply_stuck(stuck, words, count, first);

  // Which SM reads which word, and which of them give wrong results (a
  // table for the first blocks; the SM ids repeat, so that covers them all).
  const unsigned grid = launch.grid(), block = launch.block();
  const unsigned known = blocks_covering_all_sms(launch);
  std::vector<int> sm(known);
  std::vector<char> corrupt(known);
  bool any_corrupt = false;
  for (unsigned b = 0; b < known; ++b) {
    sm[b] = launch.sm_of_block(b);
    corrupt[b] = launch.sm_corrupt(sm[b]);
    any_corrupt = any_corrupt || corrupt[b];
  }
  auto sm_of_word = [&](uint64_t i) {
    const unsigned b = emu::block_of_word(i, grid, block);
    return b < known ? sm[b] : launch.sm_of_block(b);
  };
  auto read = [&](uint64_t i) {
    uint32_t got = words[i];
    if (any_corrupt && (first + i) % 4096 == 0) {
      const unsigned b = emu::block_of_word(i, grid, block);
      if (b < known ? corrupt[b] : launch.sm_corrupt(launch.sm_of_block(b))) got ^= 1u;
    }
    return got;
  };

  // Mismatches are found in parallel parts and then counted part by part in
  // word order, so the sample order is the same in every run. A part keeps
  // its count per SM counter and only the first mismatches that can still
  // get a sample slot, so memory stays small when every word is wrong.
  struct Part {
    uint64_t mismatches = 0;
    std::vector<uint32_t> per_sm;  // 1024 counters, once the part has a mismatch
    std::vector<uint64_t> first_words;
  };
  const unsigned parts = 64;
  std::vector<Part> found(parts);
  const uint64_t part = (count + parts - 1) / parts;
  const uint64_t keep = std::min<uint64_t>(capacity, part);
  parallel_for(parts, many_words(count), [&](uint64_t pb, uint64_t pe) {
    for (uint64_t p = pb; p < pe; ++p) {
      Part& f = found[p];
      for (uint64_t i = p * part; i < std::min(count, (p + 1) * part); ++i) {
        if (read(i) == (og_vram_pattern(first + i, value, mode) ^ mask)) continue;
        if (f.per_sm.empty()) f.per_sm.assign(1024, 0);
        ++f.per_sm[uint32_t(sm_of_word(i)) % 1024u];
        if (f.first_words.size() < keep) f.first_words.push_back(i);
        ++f.mismatches;
      }
    }
  });
  uint32_t* errors = nullptr;
  uint32_t* per_sm = nullptr;
  for (const Part& f : found) {
    if (f.mismatches == 0) continue;
    if (!errors) {
      // The kernel touches the counters only on a mismatch.
      errors = launch.mem<uint32_t>(errors_addr, 1);
      per_sm = launch.mem<uint32_t>(per_sm_addr, 1024);
      if (!errors || !per_sm) return;
    }
    for (unsigned c = 0; c < 1024; ++c) per_sm[c] += f.per_sm[c];
    for (uint64_t i : f.first_words) {
      const uint32_t k = (*errors)++;
      if (k >= capacity) continue;
      // Bytes 20-23 of the record are left as they are.
      auto* s = static_cast<unsigned char*>(launch.span(samples_addr + uint64_t(k) * 24, 20));
      if (!s) return;
      const uint64_t g = first + i;
      const uint32_t expected = og_vram_pattern(g, value, mode) ^ mask, got = read(i);
      const uint32_t sm_id = uint32_t(sm_of_word(i));
      std::memcpy(s, &g, 8);
      std::memcpy(s + 8, &expected, 4);
      std::memcpy(s + 12, &got, 4);
      std::memcpy(s + 16, &sm_id, 4);
    }
    // The rest of the part's mismatches only count (32-bit, as the atomics).
    *errors = uint32_t(*errors + (f.mismatches - f.first_words.size()));
  }
  if (rewrite) {
    parallel_for(count, many_words(count), [=](uint64_t b, uint64_t e) {
      for (uint64_t i = b; i < e; ++i) words[i] = ~(og_vram_pattern(first + i, value, mode) ^ mask);
    });
    apply_stuck(stuck, words, count, first);
  }
}

// The clock spin only spreads the blocks over the SMs; here the driver
// already says where each block runs.
void smscan(Launch& launch) {
  const unsigned grid = launch.grid();
  uint32_t* out = launch.mem<uint32_t>(launch.arg(0), grid);
  if (!out) return;
  for (unsigned b = 0; b < grid; ++b) out[b] = uint32_t(launch.sm_of_block(b));
}

// Thread 0 of a block on the named SM stores to address 16.
void fault(Launch& launch) {
  const uint32_t target = launch.arg_u32(0);
  for (unsigned b = 0; b < blocks_covering_all_sms(launch); ++b)
    if (uint32_t(launch.sm_of_block(b)) == target) {
      launch.fail(700);
      return;
    }
}

void sleep_for_work(double work, double rate_per_second) {
  if (!(rate_per_second > 0) || !(work > 0)) return;
  const double seconds = std::min(work / rate_per_second, 60.0);
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

void perf(Launch& launch, const char* key, double per_sm_rate, double ops_per_iteration) {
  std::vector<int> sms;
  for (unsigned b = 0; b < blocks_covering_all_sms(launch); ++b) sms.push_back(launch.sm_of_block(b));
  std::sort(sms.begin(), sms.end());
  const double used = double(std::unique(sms.begin(), sms.end()) - sms.begin());
  const double threads = double(launch.grid()) * launch.block();
  sleep_for_work(threads * launch.arg_u32(1) * ops_per_iteration,
                 launch.config_number(key, per_sm_rate * used) * 1e12);
}

void perf_fp32(Launch& launch) { perf(launch, "fp32_tflops", 0.4608, 256); }
void perf_fp64(Launch& launch) { perf(launch, "fp64_tflops", 0.4608 / 64, 128); }
void perf_int32(Launch& launch) { perf(launch, "int32_tiops", 0.1152, 256); }
void perf_tensor(Launch& launch) { perf(launch, "tensor_tflops", 1.8432, 1024); }

void perf_copy(Launch& launch) {
  const uint64_t count = launch.arg(2);
  if (count == 0) return;
  struct Vec16 {
    unsigned char bytes[16];
  };
  if (!launch.mem<const Vec16>(launch.arg(0), count) || !launch.mem<Vec16>(launch.arg(1), count)) return;
  sleep_for_work(2.0 * double(count) * 16, launch.config_number("copy_gbps", 400) * 1e9);
}

}  // namespace
}  // namespace simcuda

SIM_CUDA_EMULATION(og_fill, (simcuda::Emulation{.run = simcuda::fill}));
SIM_CUDA_EMULATION(og_mem_write, (simcuda::Emulation{.run = simcuda::mem_write}));
SIM_CUDA_EMULATION(og_mem_check, (simcuda::Emulation{.run = simcuda::mem_check}));
SIM_CUDA_EMULATION(og_smscan, (simcuda::Emulation{.run = simcuda::smscan}));
SIM_CUDA_EMULATION(og_fault, (simcuda::Emulation{.run = simcuda::fault}));
SIM_CUDA_EMULATION(og_perf_fp32, (simcuda::Emulation{.run = simcuda::perf_fp32}));
SIM_CUDA_EMULATION(og_perf_fp64, (simcuda::Emulation{.run = simcuda::perf_fp64}));
SIM_CUDA_EMULATION(og_perf_int32, (simcuda::Emulation{.run = simcuda::perf_int32}));
SIM_CUDA_EMULATION(og_perf_tensor, (simcuda::Emulation{.run = simcuda::perf_tensor}));
SIM_CUDA_EMULATION(og_perf_copy, (simcuda::Emulation{.run = simcuda::perf_copy}));
