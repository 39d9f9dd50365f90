#include "tester/worker/ram_test.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "common/base/num_parse.h"
#include "common/json/json_writer.h"
#include "platform/memory_blocks.h"
#include "platform/memory_status.h"
#include "tester/worker/cpu_calibrate.h"
#include "tester/worker/cpu_hash.h"
#include "tester/worker/line_protocol.h"

#if defined(__x86_64__)
#include <emmintrin.h>

namespace orvel::tester {

#endif

// The fill and verify loops are vectorised: 64-bit multiplies (mix64 and
// g * kGolden) need AVX-512DQ to stop being compute-bound, variable shifts
// need AVX2. The clones are chosen at load time by the CPU.
#if defined(__x86_64__) && !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
#define ORVEL_RAM_CLONES __attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")))
#else
#define ORVEL_RAM_CLONES
#endif

namespace {

template <int P>
inline uint64_t pattern(uint64_t s, uint64_t g) {
  if constexpr (P == 0) return mix64((s ^ g) + kGolden);
  if constexpr (P == 1) return ~mix64((s ^ g) + kGolden);
  if constexpr (P == 2) return uint64_t{1} << ((s + g) & 63);
  if constexpr (P == 3) return ~(uint64_t{1} << ((s + g) & 63));
  if constexpr (P == 4) return (g & 1) ? 0xAAAAAAAAAAAAAAAAull : 0x5555555555555555ull;
  if constexpr (P == 5) return g * kGolden;
}

// Patterns 2, 3 and 4 repeat every 64 words, so the expected words of one
// chunk (a multiple of 64 words, starting at a multiple of 64) serve a whole
// block: they are computed once and the passes only stream and compare.
constexpr size_t kChunkWords = 512;
constexpr bool repeats_every_chunk(int p) { return p >= 2 && p <= 4; }

template <int P>
inline void fill_t(uint64_t* __restrict w, size_t n, uint64_t g0, uint64_t s) {
  if constexpr (P == 5) {
    // g * kGolden by addition: vector adds instead of 64-bit multiplies.
    uint64_t v = g0 * kGolden;
    for (size_t i = 0; i < n; ++i, v += kGolden) w[i] = v;
  } else {
    for (size_t i = 0; i < n; ++i) w[i] = pattern<P>(s, g0 + i);
  }
}

// Reports a difference: word index within the span, expected, read.
using DiffFn = void (*)(void* ctx, size_t index, uint64_t expected, uint64_t got);

// Reading ahead of the compare keeps memory busy while the core computes the
// expected words; the hardware prefetcher alone stops at every 4 KiB page.
constexpr size_t kPrefetchWords = 2048;

inline void prefetch_chunk(const uint64_t* w, size_t base, size_t n) {
  const size_t ahead = base + kPrefetchWords;
  if (ahead >= n) return;
  for (size_t i = ahead; i < std::min(n, ahead + kChunkWords); i += 8) __builtin_prefetch(w + i, 0, 1);
}

// Walks a chunk that holds a difference word by word, in increasing order.
template <int P>
void report_chunk(const uint64_t* w, size_t base, size_t end, uint64_t g0, uint64_t s, DiffFn diff, void* ctx) {
  for (size_t i = base; i < end; ++i) {
    const uint64_t want = pattern<P>(s, g0 + i);
    if (w[i] != want) diff(ctx, i, want, w[i]);
  }
}

// Compares in chunks: the fast path only ORs the differences together, the
// rare chunk that has one is walked word by word in increasing order.
template <int P>
inline void verify_t(const uint64_t* w, size_t n, uint64_t g0, uint64_t s, DiffFn diff, void* ctx) {
  for (size_t base = 0; base < n; base += kChunkWords) {
    prefetch_chunk(w, base, n);
    const size_t end = std::min(n, base + kChunkWords);
    uint64_t acc = 0;
    if constexpr (P == 5) {
      uint64_t v = (g0 + base) * kGolden;
      for (size_t i = base; i < end; ++i, v += kGolden) acc |= w[i] ^ v;
    } else {
      for (size_t i = base; i < end; ++i) acc |= w[i] ^ pattern<P>(s, g0 + i);
    }
    if (acc != 0) report_chunk<P>(w, base, end, g0, s, diff, ctx);
  }
}

ORVEL_RAM_CLONES
void fill_words(int p, uint64_t* w, size_t n, uint64_t g0, uint64_t s) {
  switch (p) {
    case 0: fill_t<0>(w, n, g0, s); break;
    case 1: fill_t<1>(w, n, g0, s); break;
    case 2: fill_t<2>(w, n, g0, s); break;
    case 3: fill_t<3>(w, n, g0, s); break;
    case 4: fill_t<4>(w, n, g0, s); break;
    default: fill_t<5>(w, n, g0, s); break;
  }
}

ORVEL_RAM_CLONES
void verify_words(int p, const uint64_t* w, size_t n, uint64_t g0, uint64_t s, DiffFn diff, void* ctx) {
  switch (p) {
    case 0: verify_t<0>(w, n, g0, s, diff, ctx); break;
    case 1: verify_t<1>(w, n, g0, s, diff, ctx); break;
    case 2: verify_t<2>(w, n, g0, s, diff, ctx); break;
    case 3: verify_t<3>(w, n, g0, s, diff, ctx); break;
    case 4: verify_t<4>(w, n, g0, s, diff, ctx); break;
    default: verify_t<5>(w, n, g0, s, diff, ctx); break;
  }
}

// Compares a block with a pattern that repeats every chunk: `expected` holds
// the words of the block's first chunk.
ORVEL_RAM_CLONES
void verify_repeating(const uint64_t* w, size_t n, const uint64_t* expected, DiffFn diff, void* ctx) {
  for (size_t base = 0; base < n; base += kChunkWords) {
    prefetch_chunk(w, base, n);
    const size_t m = std::min(kChunkWords, n - base);
    const uint64_t* chunk = w + base;
    uint64_t acc = 0;
    for (size_t j = 0; j < m; ++j) acc |= chunk[j] ^ expected[j];
    if (acc == 0) continue;
    for (size_t j = 0; j < m; ++j) {
      if (chunk[j] != expected[j]) diff(ctx, base + j, expected[j], chunk[j]);
    }
  }
}

#if defined(__x86_64__)
// The mixing patterns (0 and 1) cost two 64-bit multiplies per word, about as
// much time as reading the word. With AVX-512 their compare computes eight
// expected words at a time and asks for one cache line per line compared, a
// fixed distance ahead: spread that way the requests keep memory streaming
// while the core computes, where a burst of prefetches per chunk fills the
// miss queues and stalls the core. The cheap patterns gain nothing from it
// and keep the chunked compare.
#define ORVEL_AVX512 __attribute__((target("avx512f,avx512dq")))

// Eight words as one AVX-512 register (GCC vector extension: no intrinsics).
using Lanes = uint64_t __attribute__((vector_size(64)));
using UnalignedLanes = uint64_t __attribute__((vector_size(64), aligned(8)));

// Patterns 0 and 1 (its complement) of eight consecutive indices.
template <int P>
ORVEL_AVX512 inline Lanes expected_lanes(Lanes g, uint64_t s) {
  Lanes z = (g ^ s) + kGolden;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  return P == 0 ? z : ~z;
}

template <int P>
ORVEL_AVX512 void verify_avx512_t(const uint64_t* w, size_t n, uint64_t g0, uint64_t s, DiffFn diff, void* ctx) {
  const Lanes lane = {0, 1, 2, 3, 4, 5, 6, 7};
  for (size_t base = 0; base < n; base += kChunkWords) {
    const size_t end = std::min(n, base + kChunkWords);
    const size_t vector_end = base + (end - base) / 8 * 8;
    Lanes g = lane + (g0 + base);
    Lanes acc = lane - lane;
    for (size_t i = base; i < vector_end; i += 8) {
      if (i + kPrefetchWords < n) __builtin_prefetch(w + i + kPrefetchWords, 0, 2);
      const Lanes got = *reinterpret_cast<const UnalignedLanes*>(w + i);
      acc |= got ^ expected_lanes<P>(g, s);
      g += 8;
    }
    uint64_t bad = 0;
    for (int k = 0; k < 8; ++k) bad |= acc[k];
    for (size_t i = vector_end; i < end; ++i) bad |= w[i] ^ pattern<P>(s, g0 + i);
    if (bad != 0) report_chunk<P>(w, base, end, g0, s, diff, ctx);
  }
}

bool verify_avx512(int p, const uint64_t* w, size_t n, uint64_t g0, uint64_t s, DiffFn diff, void* ctx) {
  static const bool usable = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq");
  if (!usable) return false;
  if (p == 0) verify_avx512_t<0>(w, n, g0, s, diff, ctx);
  if (p == 1) verify_avx512_t<1>(w, n, g0, s, diff, ctx);
  return p <= 1;
}
#else
bool verify_avx512(int, const uint64_t*, size_t, uint64_t, uint64_t, DiffFn, void*) { return false; }
#endif

void verify_block(int p, const uint64_t* w, size_t n, uint64_t g0, uint64_t s, bool vector_compare, DiffFn diff,
                  void* ctx) {
  if (vector_compare && verify_avx512(p, w, n, g0, s, diff, ctx)) return;
  if (!repeats_every_chunk(p)) return verify_words(p, w, n, g0, s, diff, ctx);
  alignas(64) uint64_t expected[kChunkWords];
  fill_words(p, expected, std::min(kChunkWords, n), g0, s);
  verify_repeating(w, n, expected, diff, ctx);
}

// Regular stores make every written line be read first (read-for-ownership),
// which halves the write rate. The pattern is computed into a small buffer
// that stays in L1 and streamed out with non-temporal stores (SSE2, present on
// every x86-64); they also leave the caches cold, so the verify phase reads
// the memory itself.
void stream_words(uint64_t* dst, const uint64_t* src, size_t n) {
#if defined(__x86_64__)
  if ((reinterpret_cast<uintptr_t>(dst) & 15) == 0 && n % 2 == 0) {
    for (size_t i = 0; i < n; i += 2) {
      _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i),
                       _mm_load_si128(reinterpret_cast<const __m128i*>(src + i)));
    }
    return;
  }
#endif
  std::copy(src, src + n, dst);
}

void fill_block(int p, uint64_t* w, size_t n, uint64_t g0, uint64_t s) {
  alignas(64) uint64_t scratch[kChunkWords];
  bool computed = false;
  for (size_t i = 0; i < n; i += kChunkWords) {
    const size_t m = std::min(kChunkWords, n - i);
    if (!computed) {
      fill_words(p, scratch, m, g0 + i, s);
      computed = repeats_every_chunk(p);
    }
    stream_words(w + i, scratch, m);
  }
#if defined(__x86_64__)
  _mm_sfence();  // the streamed stores are visible before the phase's join
#endif
}

constexpr unsigned kMaxSamples = 20;

struct ErrorLog {
  std::atomic<uint64_t> errors{0};
  std::mutex mutex;
  std::vector<std::string> samples;
};

struct DiffContext {
  ErrorLog* log;
  uint64_t block;
};

void record_difference(void* ctx, size_t index, uint64_t expected, uint64_t got) {
  auto* c = static_cast<DiffContext*>(ctx);
  const uint64_t n = c->log->errors.fetch_add(1) + 1;
  if (n > kMaxSamples) return;
  char text[160];
  std::snprintf(text, sizeof text, "chunk %llu word %llu: expected %016llx got %016llx (bits %016llx)",
                static_cast<unsigned long long>(c->block), static_cast<unsigned long long>(index),
                static_cast<unsigned long long>(expected), static_cast<unsigned long long>(got),
                static_cast<unsigned long long>(expected ^ got));
  std::lock_guard<std::mutex> lock(c->log->mutex);
  c->log->samples.emplace_back(text);
}

constexpr char kNoMemoryMsg[] = "cannot reserve memory for the RAM test";
constexpr char kNoThreadsMsg[] = "cannot start the RAM test's threads";
// A thread that cannot start after the system refused the test more memory:
// the blocks took what was left, the threads' stacks included.
constexpr char kNoMemoryForThreadsMsg[] = "not enough memory left to start the RAM test's threads";

// Runs fn(t) on `threads` threads and returns the seconds from the first start
// to the last join; nullopt when a thread could not start (the phase then did
// not cover its blocks; the threads that started are joined).
template <typename Fn>
std::optional<double> timed_phase(int threads, const RamTestEnv& env, Fn fn) {
  const int64_t t0 = steady_now_ns();
  std::vector<std::thread> pool;
  pool.reserve(static_cast<size_t>(threads));
  bool all_started = true;
  for (int t = 0; t < threads && all_started; ++t) {
    if (env.refuse_thread && env.refuse_thread()) {
      all_started = false;
      break;
    }
    try {
      pool.emplace_back(fn, t);
    } catch (const std::system_error&) {
      all_started = false;
    }
  }
  for (auto& th : pool) th.join();
  if (!all_started) return std::nullopt;
  return static_cast<double>(steady_now_ns() - t0) / 1e9;
}

// Thread t of `threads` owns blocks t, t + threads, t + 2 * threads, ...: it
// makes them ready, fills and verifies them.
template <typename Fn>
void for_own_blocks(int t, int threads, size_t blocks, Fn fn) {
  for (size_t b = static_cast<size_t>(t); b < blocks; b += static_cast<size_t>(threads)) fn(b);
}

// Backs the mapped blocks with one thread per test thread, each its own
// blocks: the kernel clears and maps their pages on as many processors as the
// passes use. The list ends before the first block that cannot be backed,
// as it ends at the first mapping that fails; the blocks after it go too.
// False when the threads could not start (the list is then empty).
bool make_blocks_ready(std::vector<uint64_t*>& blocks, size_t block_bytes, int threads, const RamTestEnv& env) {
  std::vector<char> ready(blocks.size(), 0);
  const bool started = timed_phase(threads, env, [&](int t) {
                         for_own_blocks(t, threads, blocks.size(), [&](size_t b) {
                           ready[b] = env.make_ready ? env.make_ready(b, blocks[b], block_bytes)
                                                     : make_memory_ready(blocks[b], block_bytes);
                         });
                       }).has_value();
  if (!started) std::fill(ready.begin(), ready.end(), 0);
  const size_t kept = static_cast<size_t>(std::find(ready.begin(), ready.end(), 0) - ready.begin());
  for (size_t b = kept; b < blocks.size(); ++b) unmap_memory_block(blocks[b], block_bytes);
  blocks.resize(kept);
  return started;
}

}  // namespace

uint64_t ram_pattern_word(int p, uint64_t s, uint64_t g) {
  switch (p) {
    case 0: return pattern<0>(s, g);
    case 1: return pattern<1>(s, g);
    case 2: return pattern<2>(s, g);
    case 3: return pattern<3>(s, g);
    case 4: return pattern<4>(s, g);
    default: return pattern<5>(s, g);
  }
}

uint64_t ram_test_bytes(double max_gb, std::optional<uint64_t> available, size_t block_bytes) {
  // Clamped before converting: a huge or NaN --max-gb stays defined.
  const uint64_t asked =
      max_gb > 0 ? static_cast<uint64_t>(clamp_to_ll(std::trunc(max_gb * 1073741824.0), 0, INT64_MAX, 0))
                 : 0;
  uint64_t size;
  if (!available) {
    size = max_gb > 0 ? asked : block_bytes;
  } else {
    const uint64_t avail = *available;
    const uint64_t wanted = max_gb > 0 ? asked : (avail / 10) * 7;
    size = avail != 0 ? std::min(wanted, (avail / 10) * 8) : wanted;
  }
  size -= size % block_bytes;
  return std::max<uint64_t>(size, block_bytes);
}

void test_ram(int passes, double max_gb, uint32_t seed, const RamTestEnv& env) {
  const LineSink sink = env.sink ? env.sink : stdout_line_sink();
  const size_t block_words = env.block_words;
  const size_t block_bytes = block_words * 8;

  std::optional<uint64_t> available;
  if (env.available_memory) {
    available = env.available_memory();
  } else if (const AvailableMemory m = read_available_memory(); m.ok) {
    available = m.bytes;
  }
  const uint64_t size = ram_test_bytes(max_gb, available, block_bytes);

  const int threads = env.threads > 0 ? env.threads : static_cast<int>(cpu_list().size());

  std::vector<uint64_t*> blocks;
  bool memory_refused = false;  // the system refused a block: the blocks took all it gives
  do {
    // No huge pages asked for: the passes stream over small pages as fast,
    // and where the free memory is fragmented (a full page cache) backing
    // huge pages takes many times longer while the kernel compacts it.
    void* p = env.refuse_block && env.refuse_block(blocks.size()) ? nullptr : reserve_memory_block(block_bytes, false);
    if (!p) {
      memory_refused = true;
      break;
    }
    blocks.push_back(static_cast<uint64_t*>(p));
  } while (blocks.size() * block_bytes < size);
  const char* const no_threads_msg = memory_refused ? kNoMemoryForThreadsMsg : kNoThreadsMsg;
  if (blocks.empty()) {  // nothing tested is no pass
    write_error(sink, kNoMemoryMsg);
    return;
  }
  if (!make_blocks_ready(blocks, block_bytes, threads, env)) {
    write_error(sink, no_threads_msg);
    return;
  }
  if (blocks.empty()) {
    write_error(sink, kNoMemoryMsg);
    return;
  }
  const uint64_t tested = blocks.size() * block_bytes;
  {
    JsonWriter w;
    w.begin_object().kv("ev", "ram_info").kv("tested_mb", tested >> 20);
    w.kv("available_mb", available.value_or(0) >> 20).end();
    sink(w.str());
  }

  const int64_t start = steady_now_ns();
  ErrorLog log;
  uint64_t errors_told = 0;  // the count the last tick line carried
  double write_sum = 0, read_sum = 0;
  int ticks = 0;
  for (int k = 1; k <= passes; ++k) {
    const uint32_t v = seed + 31u * static_cast<uint32_t>(k - 1);
    for (int p = 0; p < 6; ++p) {
      const uint64_t s = mix64(static_cast<uint64_t>(static_cast<uint32_t>(v + static_cast<uint32_t>(p))) + kGolden);
      const std::optional<double> w_s = timed_phase(threads, env, [&](int t) {
        for_own_blocks(t, threads, blocks.size(),
                       [&](size_t b) { fill_block(p, blocks[b], block_words, b * block_words, s); });
      });
      if (env.after_write) env.after_write(blocks, k, p);
      std::optional<double> r_s;
      if (w_s) {
        r_s = timed_phase(threads, env, [&](int t) {
          for_own_blocks(t, threads, blocks.size(), [&](size_t b) {
            DiffContext ctx{&log, b};
            verify_block(p, blocks[b], block_words, b * block_words, s, env.vector_compare, record_difference, &ctx);
          });
        });
      }
      if (!r_s) {
        for (uint64_t* b : blocks) unmap_memory_block(b, block_bytes);
        // The threads of the verify phase that did start checked their
        // blocks: what they found is told before the test ends.
        if (log.errors.load() > errors_told) {
          JsonWriter w;
          w.begin_object().kv("ev", "ram_tick").kv("pass", k).kv("pattern", p);
          w.kv("errors", static_cast<unsigned long long>(log.errors.load())).end();
          sink(w.str());
        }
        write_error(sink, no_threads_msg);
        return;
      }
      const double write_gbps = static_cast<double>(tested) / std::max(1e-6, *w_s) / 1e9;
      const double read_gbps = static_cast<double>(tested) / std::max(1e-6, *r_s) / 1e9;
      write_sum += write_gbps;
      read_sum += read_gbps;
      ++ticks;
      errors_told = log.errors.load();
      JsonWriter w;
      w.begin_object().kv("ev", "ram_tick").kv("pass", k).kv("pattern", p);
      w.kv("errors", static_cast<unsigned long long>(errors_told));
      w.kv("write_gbps", write_gbps).kv("read_gbps", read_gbps).end();
      sink(w.str());
    }
  }
  for (uint64_t* b : blocks) unmap_memory_block(b, block_bytes);

  JsonWriter w;
  w.begin_object().kv("ev", "result").kv("kind", "ram").kv("tested_mb", tested >> 20);
  w.kv("passes", passes).kv("errors", static_cast<unsigned long long>(log.errors.load()));
  w.kv("write_gbps", ticks ? write_sum / ticks : 0.0).kv("verify_gbps", ticks ? read_sum / ticks : 0.0);
  w.kv("seconds", static_cast<double>(steady_now_ns() - start) / 1e9);
  w.key("samples").begin_array();
  for (const std::string& sample : log.samples) w.value(sample);
  w.end().end();
  sink(w.str());
}

}  // namespace orvel::tester
