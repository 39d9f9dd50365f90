// Speed of the RAM and disk tests against plain baselines.
//
//   orvel_bench_cpu_ram_disk ram <GiB>         RAM test (1 pass; first, so its
//                                              memory is made ready on the state the
//                                              process found) vs the fastest plain
//                                              fill (and a plain read)
//   orvel_bench_cpu_ram_disk ram_ready <GiB> huge|small
//                                              the all-thread baseline of making
//                                              that memory ready, with huge pages
//                                              asked for or not
//   orvel_bench_cpu_ram_disk disk <folder> <GiB> [read KiB] [reads in flight]
//                                              the disk test's figures, with the
//                                              read-back shaped as given
//
// Prints "name value" lines; bench/run_cpu_ram_disk.sh sets them beside fio.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "platform/memory_blocks.h"
#include "tester/worker/cpu_calibrate.h"
#include "tester/worker/disk_test.h"
#include "tester/worker/ram_test.h"

// A program of its own: the tester's names are used unqualified.
using namespace orvel;
using namespace orvel::tester;

namespace {

double number_after(const std::string& line, const std::string& key) {
  const size_t at = line.find("\"" + key + "\":");
  return at == std::string::npos ? -1 : std::atof(line.c_str() + at + key.size() + 3);
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// A fill with non-temporal stores: no read-for-ownership, caches bypassed.
// Where memset does not stream on its own, this is the faster plain fill.
#if defined(__x86_64__)
__attribute__((target("avx512f"))) void stream_fill_avx512(void* block, size_t bytes, int value) {
  const __m512i v = _mm512_set1_epi8(static_cast<char>(value));
  auto* p = static_cast<__m512i*>(block);
  for (size_t i = 0; i < bytes / 64; ++i) _mm512_stream_si512(p + i, v);
  _mm_sfence();
}

__attribute__((target("avx"))) void stream_fill_avx(void* block, size_t bytes, int value) {
  const __m256i v = _mm256_set1_epi8(static_cast<char>(value));
  auto* p = static_cast<__m256i*>(block);
  for (size_t i = 0; i < bytes / 32; ++i) _mm256_stream_si256(p + i, v);
  _mm_sfence();
}

void stream_fill(void* block, size_t bytes, int value) {
  if (__builtin_cpu_supports("avx512f")) return stream_fill_avx512(block, bytes, value);
  if (__builtin_cpu_supports("avx")) return stream_fill_avx(block, bytes, value);
  const __m128i v = _mm_set1_epi8(static_cast<char>(value));
  auto* p = static_cast<__m128i*>(block);
  for (size_t i = 0; i < bytes / 16; ++i) _mm_stream_si128(p + i, v);
  _mm_sfence();
}
#else
void stream_fill(void* block, size_t bytes, int value) { std::memset(block, value, bytes); }
#endif

// What reading alone costs: every word ORed together, nothing compared. The
// verify pass cannot beat it, so it shows how much of the gap to the fill is
// the memory's own.
std::atomic<uint64_t> read_sink{0};

#if defined(__x86_64__)
__attribute__((target("avx512f"))) uint64_t read_or_avx512(const void* block, size_t bytes) {
  const auto* p = static_cast<const __m512i*>(block);
  __m512i a = _mm512_setzero_si512(), b = a;
  for (size_t i = 0; i + 1 < bytes / 64; i += 2) {
    a = _mm512_or_si512(a, _mm512_load_si512(p + i));
    b = _mm512_or_si512(b, _mm512_load_si512(p + i + 1));
  }
  alignas(64) uint64_t lanes[8];
  _mm512_store_si512(lanes, _mm512_or_si512(a, b));
  uint64_t out = 0;
  for (uint64_t lane : lanes) out |= lane;
  return out;
}
#endif

void plain_read(void* block, size_t bytes, int) {
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx512f")) {
    read_sink.fetch_or(read_or_avx512(block, bytes), std::memory_order_relaxed);
    return;
  }
#endif
  const auto* w = static_cast<const uint64_t*>(block);
  uint64_t acc[4] = {0, 0, 0, 0};
  for (size_t i = 0; i + 3 < bytes / 8; i += 4) {
    for (int k = 0; k < 4; ++k) acc[k] |= w[i + static_cast<size_t>(k)];
  }
  read_sink.fetch_or(acc[0] | acc[1] | acc[2] | acc[3], std::memory_order_relaxed);
}

// The fastest plain fill of the machine, as the RAM test does its passes: the
// same kind of blocks, the same number of threads, each thread taking every
// threads-th block. Best of three rounds of memset and of a streaming fill;
// beside them the best of three plain reads.
struct Baselines {
  double memset_gbps = 0;
  double stream_gbps = 0;
  double read_gbps = 0;
  double bytes = 0;
};

Baselines memory_baselines(size_t blocks_wanted, int threads) {
  std::vector<void*> blocks;
  for (size_t i = 0; i < blocks_wanted; ++i) {
    void* p = map_memory_block(kRamBlockBytes);
    if (!p) break;
    blocks.push_back(p);
  }
  Baselines out;
  out.bytes = static_cast<double>(blocks.size()) * kRamBlockBytes;
  auto timed_fill = [&](void (*fill)(void*, size_t, int), int value) {
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
      pool.emplace_back([&, t] {
        for (size_t b = static_cast<size_t>(t); b < blocks.size(); b += static_cast<size_t>(threads)) {
          fill(blocks[b], kRamBlockBytes, value);
        }
      });
    }
    for (auto& th : pool) th.join();
    return out.bytes / seconds_since(t0) / 1e9;
  };
  auto plain_memset = [](void* p, size_t n, int v) { std::memset(p, v, n); };
  for (int rep = 0; rep < 3; ++rep) {
    out.memset_gbps = std::max(out.memset_gbps, timed_fill(plain_memset, 0x5A + rep));
    out.stream_gbps = std::max(out.stream_gbps, timed_fill(stream_fill, 0x3C + rep));
    out.read_gbps = std::max(out.read_gbps, timed_fill(plain_read, 0));
  }
  for (void* p : blocks) unmap_memory_block(p, kRamBlockBytes);
  return out;
}

// The fastest way to make the RAM test's memory ready from the state the
// process found: its blocks mapped, then every thread backs its own blocks
// (as the passes share them) in one call per block, with or without huge
// pages asked for. One way per process: the memory the first frees would
// make the second's state another.
double ready_seconds(size_t blocks_wanted, int threads, bool huge_pages) {
  std::vector<void*> blocks;
  for (size_t i = 0; i < blocks_wanted; ++i) {
    void* p = reserve_memory_block(kRamBlockBytes, huge_pages);
    if (!p) break;
    blocks.push_back(p);
  }
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      for (size_t b = static_cast<size_t>(t); b < blocks.size(); b += static_cast<size_t>(threads)) {
        make_memory_ready(blocks[b], kRamBlockBytes);
      }
    });
  }
  for (auto& th : pool) th.join();
  const double s = seconds_since(t0);
  for (void* p : blocks) unmap_memory_block(p, kRamBlockBytes);
  return s;
}

int bench_ram_ready(double gib, bool huge_pages) {
  const size_t blocks_wanted = std::max<size_t>(1, static_cast<size_t>(gib * 4));
  const int threads = static_cast<int>(cpu_list().size());
  std::printf("ram_ready_%s_s %.3f\n", huge_pages ? "huge" : "small",
              ready_seconds(blocks_wanted, threads, huge_pages));
  return 0;
}

int bench_ram(double gib) {
  const size_t blocks_wanted = std::max<size_t>(1, static_cast<size_t>(gib * 4));
  const int threads = static_cast<int>(cpu_list().size());

  // The test first: the time to its ram_info line is the time it took to
  // make its memory ready (sizing aside, which reads one file).
  std::vector<std::string> ticks;
  std::string result;
  double fill_s = -1;
  RamTestEnv env;
  const auto t0 = std::chrono::steady_clock::now();
  env.sink = [&](std::string_view l) {
    std::string s(l);
    if (s.find("\"ram_info\"") != std::string::npos) fill_s = seconds_since(t0);
    if (s.find("\"ram_tick\"") != std::string::npos) ticks.push_back(s);
    if (s.find("\"result\"") != std::string::npos) result = s;
  };
  test_ram(1, gib, 1, env);

  const Baselines base = memory_baselines(blocks_wanted, threads);
  const double best_fill = std::max(base.memset_gbps, base.stream_gbps);
  const double bytes = base.bytes;
  std::printf("ram_threads %d\nram_gib %.2f\n", threads, bytes / (1 << 30));
  std::printf("ram_fill_s %.3f\nram_pass_s %.3f\n", fill_s, number_after(result, "seconds"));
  std::printf("ram_memset_fill_gbps %.2f\nram_stream_fill_gbps %.2f\nram_best_fill_gbps %.2f\n",
              base.memset_gbps, base.stream_gbps, best_fill);
  std::printf("ram_plain_read_gbps %.2f\n", base.read_gbps);
  for (const std::string& t : ticks) {
    std::printf("ram_pattern%d_write_gbps %.2f\nram_pattern%d_verify_gbps %.2f\n",
                static_cast<int>(number_after(t, "pattern")), number_after(t, "write_gbps"),
                static_cast<int>(number_after(t, "pattern")), number_after(t, "read_gbps"));
  }
  const double w = number_after(result, "write_gbps"), v = number_after(result, "verify_gbps");
  std::printf("ram_write_gbps %.2f\nram_verify_gbps %.2f\n", w, v);
  std::printf("ram_write_vs_fill %.0f%%\nram_verify_vs_fill %.0f%%\n", 100 * w / best_fill,
              100 * v / best_fill);
  std::printf("ram_verify_vs_read %.0f%%\n", 100 * v / base.read_gbps);
  return 0;
}

int bench_disk(const std::string& folder, double gib, uint64_t read_kib, int reads_in_flight) {
  std::string result;
  DiskTestEnv env;
  if (read_kib > 0) env.read_block_bytes = read_kib << 10;
  if (reads_in_flight > 0) env.reads_in_flight = reads_in_flight;
  env.sink = [&](std::string_view l) { result = std::string(l); };
  test_disk(folder, "bench", gib, env);
  std::printf("disk_result %s\n", result.c_str());
  std::printf("disk_write_gbps %.3f\ndisk_read_gbps %.3f\ndisk_iops_4k %.0f\ndisk_lat_ms %.4f\n",
              number_after(result, "write_gbps"), number_after(result, "read_gbps"),
              number_after(result, "iops_4k"), number_after(result, "lat_ms"));
  return result.find("\"error\":\"\"") == std::string::npos ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "ram") == 0) return bench_ram(std::atof(argv[2]));
  if (argc >= 4 && std::strcmp(argv[1], "ram_ready") == 0) {
    return bench_ram_ready(std::atof(argv[2]), std::strcmp(argv[3], "huge") == 0);
  }
  if (argc >= 4 && std::strcmp(argv[1], "disk") == 0) {
    return bench_disk(argv[2], std::atof(argv[3]), argc >= 5 ? std::strtoull(argv[4], nullptr, 10) : 0,
                      argc >= 6 ? std::atoi(argv[5]) : 0);
  }
  std::fprintf(stderr,
               "usage: %s ram <GiB> | ram_ready <GiB> huge|small | disk <folder> <GiB> [read KiB] [reads in flight]\n",
               argv[0]);
  return 2;
}
