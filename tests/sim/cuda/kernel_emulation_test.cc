// The CPU emulations of the og_ kernels, run through the worker's GpuContext
// on the simulated driver.
#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "tester/worker/gpu_context.h"
#include "tester/worker/kernels/og_common.h"
#include "tests/tester/worker/sim_gpu_support.h"

namespace orvel::tester {

namespace {

// Little free memory keeps the matrix operands at their 512 MiB minimum.
const std::string kSmall = "mem_free_mb=900;mem_total_mb=1024";

}  // namespace

// Slots that run on different SMs, three replicas over the whole device or
// all of them on one SM, get the same value for the same item; the value
// depends on the item, the seed and the iteration count.
class WorkQueueEmulation : public testing::TestWithParam<const char*> {};

TEST_P(WorkQueueEmulation, ValuesDependOnlyOnItemSeedAndIters) {
  const uint32_t items = 12;  // one per block: occupancy 2 x 6 SMs
  const char* kernel = GetParam();
  {
    SimGpu gpu(kSmall + ";sm_ids=0,1,2,3,6,7");
    if (!gpu.ok) return;
    TestBuffers buffers;
    ASSERT_TRUE(gpu.ctx.alloc_buffers(buffers, kernel_named(kernel))) << gpu.ctx.last_error;
    QueueRun none = run_queue(gpu, buffers, kernel, items, -1, 1234, 0);
    QueueRun all = run_queue(gpu, buffers, kernel, items, -1, 1234, 3);
    QueueRun seed = run_queue(gpu, buffers, kernel, items, -1, 1235, 3);
    for (const QueueRun* r : {&none, &all, &seed}) {
      ASSERT_EQ(r->out.size(), 3 * items);
      for (uint32_t s = 0; s < 3 * items; ++s) {
        EXPECT_NE(r->sms[s], kNoSm) << "slot " << s;  // iters 0 too: one value per slot
        EXPECT_EQ(r->out[s], r->out[s % items]) << "slot " << s;
        if (s >= items) {
          EXPECT_NE(r->sms[s], r->sms[s - items]) << "replicas on one SM";
        }
      }
    }
    EXPECT_EQ(std::set<uint64_t>(all.out.begin(), all.out.end()).size(), items);
    EXPECT_NE(none.out, all.out);
    EXPECT_NE(seed.out, all.out);
    for (int sm : {1, 6}) {
      QueueRun alone = run_queue(gpu, buffers, kernel, items, sm, 1234, 3);
      EXPECT_EQ(alone.out, std::vector<uint64_t>(all.out.begin(), all.out.begin() + items)) << "on SM " << sm;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, WorkQueueEmulation,
                         testing::Values("og_alu", "og_smem", "og_tex", "og_sgemm", "og_tensor", "og_gemm",
                                         "og_gemm_async"));

TEST(KernelEmulation, OnlySmTakesEverySlot) {
  SimGpu gpu("sm_ids=0,1,2,5");
  if (!gpu.ok) return;
  TestBuffers buffers;
  ASSERT_TRUE(gpu.ctx.alloc_buffers(buffers, kernel_named("og_alu"))) << gpu.ctx.last_error;
  QueueRun all = run_queue(gpu, buffers, "og_alu", 12, -1, 7, 2);
  QueueRun alone = run_queue(gpu, buffers, "og_alu", 12, 5, 7, 2);
  EXPECT_EQ(alone.sms, std::vector<uint32_t>(12, 5));
  EXPECT_EQ(alone.out, std::vector<uint64_t>(all.out.begin(), all.out.begin() + 12));
  QueueRun nobody = run_queue(gpu, buffers, "og_alu", 12, 4, 7, 2);  // no SM 4
  EXPECT_EQ(nobody.sms, std::vector<uint32_t>(12, kNoSm));
}

namespace {

// Device buffers and launches of the VRAM kernels for one small chunk.
struct VramBench {
  explicit VramBench(SimGpu& g, uint64_t words) : gpu(g), count(words) {
    auto& api = gpu.ctx.api;
    EXPECT_EQ(api.cuMemAlloc_v2(&chunk, count * 4), 0);
    EXPECT_EQ(api.cuMemAlloc_v2(&errors, 4), 0);
    EXPECT_EQ(api.cuMemAlloc_v2(&samples, 257 * sizeof(MemErrSample)), 0);
    EXPECT_EQ(api.cuMemAlloc_v2(&per_sm, 4096), 0);
    std::vector<unsigned char> marked(257 * sizeof(MemErrSample), 0xAB);
    EXPECT_EQ(api.cuMemcpyHtoD_v2(samples, marked.data(), marked.size()), 0);
    EXPECT_EQ(api.cuMemsetD32_v2(errors, 0, 1), 0);
    EXPECT_EQ(api.cuMemsetD32_v2(per_sm, 0, 1024), 0);
  }
  bool write(uint64_t first, uint32_t v, uint32_t mode, uint32_t mask) {
    void* p[] = {&chunk, &count, &first, &v, &mode, &mask};
    return gpu.ctx.launch(kernel_named("og_mem_write"), 4, 256, p) && gpu.ctx.check(gpu.ctx.api.cuCtxSynchronize(), "vram");
  }
  bool check(uint64_t first, uint32_t v, uint32_t mode, uint32_t mask, uint32_t rewrite, uint32_t capacity) {
    void* p[] = {&chunk, &count, &first, &v, &mode, &mask, &rewrite, &errors, &samples, &capacity, &per_sm};
    return gpu.ctx.launch(kernel_named("og_mem_check"), 4, 256, p) && gpu.ctx.check(gpu.ctx.api.cuCtxSynchronize(), "vram");
  }
  std::vector<uint32_t> words() {
    std::vector<uint32_t> w(count);
    EXPECT_EQ(gpu.ctx.api.cuMemcpyDtoH_v2(w.data(), chunk, count * 4), 0);
    return w;
  }
  uint32_t error_count() {
    uint32_t n = 0;
    EXPECT_EQ(gpu.ctx.api.cuMemcpyDtoH_v2(&n, errors, 4), 0);
    return n;
  }
  SimGpu& gpu;
  uint64_t count;
  cu::DevicePtr chunk = 0, errors = 0, samples = 0, per_sm = 0;
};

}  // namespace

TEST(KernelEmulation, MemCheckCountsEveryMismatchButKeepsCapacitySamples) {
  SimGpu gpu("sm_ids=3,1029");
  if (!gpu.ok) return;
  VramBench bench(gpu, 4096);
  const uint64_t first = 5ull << 32;  // the high half of the index takes part
  ASSERT_TRUE(bench.write(first, 0x01234567, 0, 0)) << gpu.ctx.last_error;
  std::vector<uint32_t> w = bench.words();
  for (uint64_t i = 0; i < 4096; ++i) ASSERT_EQ(w[i], og_vram_pattern(first + i, 0x01234567, 0)) << i;
  // 300 damaged words, one bit each.
  for (uint64_t i = 0; i < 300; ++i) w[i * 13] ^= 1u << (i % 32);
  ASSERT_EQ(gpu.ctx.api.cuMemcpyHtoD_v2(bench.chunk, w.data(), w.size() * 4), 0);

  ASSERT_TRUE(bench.check(first, 0x01234567, 0, 0, 1, 256)) << gpu.ctx.last_error;
  EXPECT_EQ(bench.error_count(), 300u);
  std::vector<MemErrSample> s(257);
  ASSERT_EQ(gpu.ctx.api.cuMemcpyDtoH_v2(s.data(), bench.samples, s.size() * sizeof(MemErrSample)), 0);
  std::set<uint64_t> seen;
  for (int k = 0; k < 256; ++k) {
    const uint64_t i = s[k].index - first;
    ASSERT_EQ(i % 13, 0u) << k;
    EXPECT_EQ(s[k].expected, og_vram_pattern(s[k].index, 0x01234567, 0));
    EXPECT_EQ(s[k].got, w[i]);
    // Word i is read by block (i / 256) mod 4, blocks on SMs 3 and 1029 in turn.
    EXPECT_EQ(s[k].sm, (i / 256) % 2 == 0 ? 3u : 1029u);
    EXPECT_EQ(s[k].pad, 0xABABABABu) << "bytes 20-23 are never written";
    seen.insert(i);
  }
  EXPECT_EQ(seen.size(), 256u);
  MemErrSample untouched;
  std::memset(&untouched, 0xAB, sizeof untouched);
  EXPECT_EQ(std::memcmp(&s[256], &untouched, sizeof untouched), 0) << "a sample beyond the capacity";
  std::vector<uint32_t> per_sm(1024);
  ASSERT_EQ(gpu.ctx.api.cuMemcpyDtoH_v2(per_sm.data(), bench.per_sm, 4096), 0);
  EXPECT_EQ(per_sm[3] + per_sm[5], 300u);  // SM 1029 counts under 1029 mod 1024
  EXPECT_GT(per_sm[5], 0u);

  // The rewrite left the complement of every pattern word, damaged or not.
  std::vector<uint32_t> after = bench.words();
  for (uint64_t i = 0; i < 4096; ++i) ASSERT_EQ(after[i], ~og_vram_pattern(first + i, 0x01234567, 0)) << i;
  ASSERT_TRUE(bench.check(first, 0x01234567, 0, 0xFFFFFFFF, 0, 256));
  EXPECT_EQ(bench.error_count(), 300u);  // nothing new
}

// A cell stuck at 0xAAAAAAAA passes the check of that very pattern, fails
// the check of its complement, and fails the other patterns.
TEST(KernelEmulation, StuckVramCell) {
  SimGpu gpu("vram_stuck=1000:0xAAAAAAAA");
  if (!gpu.ok) return;
  VramBench bench(gpu, 2048);
  struct Case {
    uint32_t v, mode, mask, rewrite, errors_after;
  } cases[] = {
      {0xAAAAAAAA, 1, 0, 0, 0},           // written and read as 0xAAAAAAAA
      {0xAAAAAAAA, 1, 0xFFFFFFFF, 0, 1},  // expects 0x55555555
      {0, 4, 0, 1, 2},                    // address pattern
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(bench.write(0, c.v, c.mode, c.mask));
    ASSERT_TRUE(bench.check(0, c.v, c.mode, c.mask, c.rewrite, 256));
    EXPECT_EQ(bench.error_count(), c.errors_after) << c.mode << " " << c.mask;
  }
  EXPECT_EQ(bench.words()[1000], 0xAAAAAAAAu);  // the rewrite did not reach it
}

TEST(KernelEmulation, FaultOnlyOnAnExistingSm) {
  struct Case {
    int64_t sm;
    int sync_result;
  } cases[] = {{-1, 0}, {9, 0}, {2, 700}, {6, 700}};
  for (const auto& c : cases) {
    SimGpu gpu("sm_ids=0,1,2,6");
    if (!gpu.ok) return;
    uint32_t sm = uint32_t(c.sm);
    void* p[] = {&sm};
    ASSERT_TRUE(gpu.ctx.launch(kernel_named("og_fault"), 4 * 8, 64, p)) << gpu.ctx.last_error;
    EXPECT_EQ(gpu.ctx.api.cuCtxSynchronize(), c.sync_result) << c.sm;
  }
}

TEST(KernelEmulation, FillAndScan) {
  SimGpu gpu("sm_ids=0,2,4");
  if (!gpu.ok) return;
  auto& api = gpu.ctx.api;
  cu::DevicePtr words = 0;
  uint64_t count = 3000;
  ASSERT_EQ(api.cuMemAlloc_v2(&words, count * 4), 0);
  for (uint32_t mode : {0u, 1u}) {
    uint32_t seed = 32343;
    void* p[] = {&words, &count, &seed, &mode};
    ASSERT_TRUE(gpu.ctx.launch(kernel_named("og_fill"), 2, 256, p));
    ASSERT_EQ(api.cuCtxSynchronize(), 0);
    std::vector<uint32_t> w(count);
    ASSERT_EQ(api.cuMemcpyDtoH_v2(w.data(), words, count * 4), 0);
    for (uint64_t i = 0; i < count; ++i) ASSERT_EQ(w[i], og_fill_word(i, seed, mode)) << i;
  }
  cu::DevicePtr ids = 0;
  ASSERT_EQ(api.cuMemAlloc_v2(&ids, 4 * 7), 0);
  uint32_t cycles = 20000;
  void* p[] = {&ids, &cycles};
  ASSERT_TRUE(gpu.ctx.launch(kernel_named("og_smscan"), 7, 32, p));
  ASSERT_EQ(api.cuCtxSynchronize(), 0);
  std::vector<uint32_t> got(7);
  ASSERT_EQ(api.cuMemcpyDtoH_v2(got.data(), ids, 4 * 7), 0);
  EXPECT_EQ(got, (std::vector<uint32_t>{0, 2, 4, 0, 2, 4, 0}));
}

// Matrix operands too small for the kernels' offsets, or an empty table:
// the GPU would read outside the buffer, an illegal address at the
// synchronisation. (The worker refuses such launches before they happen.)
TEST(KernelEmulation, OperandsTooSmallForTheOffsetsFault) {
  struct Case {
    const char* kernel;
    uint64_t count;
  } cases[] = {{"og_sgemm", 16777472}, {"og_gemm", 16777472}, {"og_tensor", 64 * 256 + 255}, {"og_smem", 0}};
  for (const auto& c : cases) {
    SimGpu gpu("");
    if (!gpu.ok) return;
    auto& api = gpu.ctx.api;
    TestBuffers b;
    ASSERT_TRUE(gpu.ctx.alloc_buffers(b, kernel_named("og_alu")));
    Ctl ctl = {0, 3, 3, -1, 1, 1, {0, 0}};
    ASSERT_EQ(api.cuMemcpyHtoD_v2(b.ctl, &ctl, sizeof ctl), 0);
    ASSERT_EQ(api.cuMemAlloc_v2(&b.operands, 1 << 20), 0);
    uint64_t count = c.count;
    uint32_t count32 = uint32_t(c.count);
    void* p[] = {&b.ctl, &b.out, &b.smids, &b.operands,
                 std::string(c.kernel) == "og_smem" ? static_cast<void*>(&count32) : &count};
    ASSERT_TRUE(gpu.ctx.launch(kernel_named(c.kernel), 8, 256, p)) << gpu.ctx.last_error;
    EXPECT_EQ(api.cuCtxSynchronize(), 700) << c.kernel;
  }
}

// Texels freed under a live texture object are no longer device memory.
TEST(KernelEmulation, TextureOverFreedMemoryFaults) {
  SimGpu gpu("");
  if (!gpu.ok) return;
  TestBuffers b;
  ASSERT_TRUE(gpu.ctx.alloc_buffers(b, kernel_named("og_tex"))) << gpu.ctx.last_error;
  ASSERT_EQ(gpu.ctx.api.cuMemFree_v2(b.operands), 0);
  std::vector<uint64_t> out;
  std::vector<uint32_t> sms;
  double ms;
  EXPECT_FALSE(gpu.ctx.run_queue(b, kernel_named("og_tex"), 3, 1, -1, 1, 1, out, sms, ms));
  EXPECT_NE(gpu.ctx.last_error.find("(700)"), std::string::npos) << gpu.ctx.last_error;
}

// The perf kernels do not compute: a launch lasts operations / rate.
TEST(KernelEmulation, PerfKernelsTakeTheirModelledTime) {
  SimGpu gpu("fp32_tflops=0.0001;int32_tiops=1e9;copy_gbps=0.5");
  if (!gpu.ok) return;
  auto& api = gpu.ctx.api;
  cu::DevicePtr result = 0, src = 0, dst = 0;
  ASSERT_EQ(api.cuMemAlloc_v2(&result, 64), 0);
  ASSERT_EQ(api.cuMemAlloc_v2(&src, 16 << 20), 0);
  ASSERT_EQ(api.cuMemAlloc_v2(&dst, 16 << 20), 0);
  auto timed = [&](const char* kernel, void** params) {
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(gpu.ctx.launch(kernel_named(kernel), 2, 256, params)) << gpu.ctx.last_error;
    EXPECT_EQ(api.cuCtxSynchronize(), 0) << kernel;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  };
  uint32_t iters = 64;
  void* perf[] = {&result, &iters};
  EXPECT_GE(timed("og_perf_fp32", perf), 512.0 * 64 * 256 / 1e8);  // 84 ms
  EXPECT_LT(timed("og_perf_int32", perf), 5.0);
  uint64_t count = 1 << 20;  // 16 MiB read and 16 MiB written
  void* copy[] = {&src, &dst, &count};
  EXPECT_GE(timed("og_perf_copy", copy), 2.0 * 16 * (1 << 20) / 0.5e9);  // 67 ms
  count += 1;  // one element beyond the buffers
  ASSERT_TRUE(gpu.ctx.launch(kernel_named("og_perf_copy"), 2, 256, copy));
  EXPECT_EQ(api.cuCtxSynchronize(), 700);
}

// Large ranges are split over host threads; the mismatches are still counted
// and sampled in word order, so the samples are the same in every run.
TEST(KernelEmulationThreads, LargeRangesGiveOrderedSamples) {
  SimGpu gpu("sms=4");
  if (!gpu.ok) return;
  const uint64_t words = 3 << 20;
  VramBench bench(gpu, words);
  ASSERT_TRUE(bench.write(0, 0, 4, 0));
  std::vector<uint32_t> w = bench.words();
  std::vector<uint64_t> damaged;
  for (uint64_t i = words - 1; i > 1000; i -= words / 40) {
    w[i] ^= 0x80000000u;
    damaged.push_back(i);
  }
  std::sort(damaged.begin(), damaged.end());
  ASSERT_EQ(gpu.ctx.api.cuMemcpyHtoD_v2(bench.chunk, w.data(), w.size() * 4), 0);
  ASSERT_TRUE(bench.check(0, 0, 4, 0, 0, 256));
  EXPECT_EQ(bench.error_count(), damaged.size());
  std::vector<MemErrSample> s(damaged.size());
  ASSERT_EQ(gpu.ctx.api.cuMemcpyDtoH_v2(s.data(), bench.samples, s.size() * sizeof(MemErrSample)), 0);
  for (size_t k = 0; k < damaged.size(); ++k) EXPECT_EQ(s[k].index, damaged[k]) << k;
}

}  // namespace orvel::tester
