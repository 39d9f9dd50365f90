// The simulated driver's PTX interpreter (exec=ptx): every kernel of the
// three shipped modules runs from its PTX through the worker's GpuContext
// and agrees with the kernel's CPU emulation, and what the interpreter
// refuses to run.
//
// Agreement: the integer kernels and og_alu bit for bit. The other float
// kernels hash the bits of their results, so any difference in rounding
// (the texture filter's arithmetic, fused multiply-adds the emulation does
// not make, the GELU epilogue) changes every value: they agree bit for bit
// on their start state (iters 0: indexing, reductions, fragment stores),
// and beyond it every replica on every SM agrees with the others.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "tester/worker/gpu_context.h"
#include "tester/worker/kernels/og_common.h"
#include "tests/tester/worker/gpu_worker_support.h"
#include "tests/tester/worker/sim_gpu_support.h"

namespace orvel::tester {

namespace {

// Little free memory keeps the matrix operands at their 512 MiB minimum;
// 4 SMs at occupancy 2 give 8 blocks.
const std::string kDevice = "mem_free_mb=900;mem_total_mb=1024;cc=8.6;";
// kItems is the number of distinct items per queue run; kIters is the inner iteration count of the
// runs checked beyond the start state.
constexpr uint32_t kItems = 8, kIters = 2;

// One parameterised case: the shipped PTX module (its sm_ number, as given to use_module) and the
// og_ kernel run from it.
struct QueueCase {
  int module;
  const char* kernel;
  // Set only for og_alu and og_smem in the instantiation below.
  bool exact;  // bit for bit with the emulation at kIters too
};

// gtest calls this to print a parameter in failure messages, e.g. "og_tex of sm_70".
void PrintTo(const QueueCase& c, std::ostream* os) { *os << c.kernel << " of sm_" << c.module; }

// Skips the three-character og_ prefix every kernel name in the instantiation carries, so {70,
// "og_tensor"} is named "tensor_sm70".
std::string case_name(const testing::TestParamInfo<QueueCase>& info) {
  return std::string(info.param.kernel + 3) + "_sm" + std::to_string(info.param.module);
}

class PtxQueueKernel : public testing::TestWithParam<QueueCase> {};

// The emulation's outcomes are taken in an inner block, so its SimGpu is gone before the
// interpreting one is made. run_queue takes the item count, an SM (-1 leaves placement free; lines
// below pin it), a seed and the inner iteration count, where 0 gives the start state.
TEST_P(PtxQueueKernel, AgreesWithTheEmulationAndAcrossSms) {
  const QueueCase& c = GetParam();
  std::vector<uint64_t> emu_start, emu_iters;
  {
    SimGpu gpu(kDevice + "exec=emu");
    // Without a simulated GPU the case returns early and passes without checking anything; the
    // same guard recurs in every test below.
    if (!gpu.ok) return;
    TestBuffers buffers;
    ASSERT_TRUE(gpu.ctx.alloc_buffers(buffers, kernel_named(c.kernel))) << gpu.ctx.last_error;
    emu_start = run_queue(gpu, buffers, c.kernel, kItems, -1, 1234, 0).out;
    emu_iters = run_queue(gpu, buffers, c.kernel, kItems, -1, 1234, kIters).out;
  }
  SimGpu gpu(kDevice + "exec=ptx");
  if (!gpu.ok) return;
  ASSERT_TRUE(gpu.use_module(c.module)) << gpu.ctx.last_error;
  TestBuffers buffers;
  ASSERT_TRUE(gpu.ctx.alloc_buffers(buffers, kernel_named(c.kernel))) << gpu.ctx.last_error;
  EXPECT_EQ(run_queue(gpu, buffers, c.kernel, kItems, -1, 1234, 0).out, emu_start);
  QueueRun all = run_queue(gpu, buffers, c.kernel, kItems, -1, 1234, kIters);
  // Kernels that are not exact are still checked below against themselves: replicas, pinned SMs
  // and the start state.
  if (c.exact) {
    EXPECT_EQ(all.out, emu_iters);
  }
  // An unpinned run yields three replicas of each item, in slots i, i+8 and i+16.
  ASSERT_EQ(all.out.size(), 3 * kItems);
  // Slot s must equal its first replica s % kItems (slot 13 against 5) and must have run on a
  // different SM from slot s - kItems (slot 21's SM against slot 13's).
  for (uint32_t s = kItems; s < 3 * kItems; ++s) {
    EXPECT_EQ(all.out[s], all.out[s % kItems]) << "slot " << s;
    EXPECT_NE(all.sms[s], all.sms[s - kItems]) << "replicas on one SM";
  }
  EXPECT_NE(all.out, emu_start) << "the inner loop made no difference";
  // Pinned to one SM, every item runs there, and the run returns just kItems values equal to the
  // first replicas of the free run.
  for (int sm : {1, 2}) {
    QueueRun alone = run_queue(gpu, buffers, c.kernel, kItems, sm, 1234, kIters);
    EXPECT_EQ(alone.sms, std::vector<uint32_t>(kItems, uint32_t(sm)));
    EXPECT_EQ(alone.out, std::vector<uint64_t>(all.out.begin(), all.out.begin() + kItems)) << "on SM " << sm;
  }
}

// og_tensor and og_gemm are listed only for modules 70 and 80, og_gemm_async only for 80.
INSTANTIATE_TEST_SUITE_P(
    Modules, PtxQueueKernel,
    testing::Values(QueueCase{52, "og_alu", true}, QueueCase{52, "og_smem", true}, QueueCase{52, "og_tex", false},
                    QueueCase{52, "og_sgemm", false}, QueueCase{70, "og_alu", true},
                    QueueCase{70, "og_smem", true}, QueueCase{70, "og_tex", false},
                    QueueCase{70, "og_sgemm", false}, QueueCase{70, "og_tensor", false},
                    QueueCase{70, "og_gemm", false}, QueueCase{80, "og_alu", true},
                    QueueCase{80, "og_smem", true}, QueueCase{80, "og_tex", false},
                    QueueCase{80, "og_sgemm", false}, QueueCase{80, "og_tensor", false},
                    QueueCase{80, "og_gemm", false}, QueueCase{80, "og_gemm_async", false}),
    case_name);

// The device memory a set of grid-stride launches leaves, and their
// counters, under one execution mode.
struct GridOutcome {
  // Each fill is copied out before the next mode overwrites the same words.
  std::vector<uint32_t> filled[2];  // og_fill modes 0 and 1
  std::vector<uint32_t> words;      // after og_mem_write, damage and og_mem_check
  uint32_t errors = 0;
  std::vector<uint32_t> per_sm;
  // Each sample is folded into one key, index ^ (sm << 48) ^ got, so a multiset compares them
  // regardless of order.
  std::multiset<uint64_t> sampled;  // their order follows the blocks' timing
  std::vector<uint32_t> scan;
  std::vector<uint32_t> copied, copy_source;  // og_perf_copy (only the interpreter copies)
  // Stays -1 when the simulated GPU is missing.
  int fault_sync = -1;
};

// Runs one launch after another on a single context, each followed by a synchronize, and copies
// every result out before later launches reuse the buffers. An unavailable GPU returns the default
// outcome.
GridOutcome run_grid_kernels(const std::string& exec, int module) {
  GridOutcome o;
  SimGpu gpu("sm_ids=3,1029,2;" + exec);
  if (!gpu.ok) return o;
  EXPECT_TRUE(gpu.use_module(module)) << gpu.ctx.last_error;
  auto& api = gpu.ctx.api;
  auto sync = [&] { return api.cuCtxSynchronize(); };
  // og_fill's 3 blocks of 256 give 768 threads: 5000 = 6 * 768 + 392, so the last stride is
  // partial. With 4 blocks (1024 threads) it leaves 904.
  const uint64_t count = 5000;  // not a multiple of the grid's threads
  // Zeroed so that a failed allocation leaves a defined handle.
  cu::DevicePtr words = 0, errors = 0, samples = 0, per_sm = 0, scan = 0, src = 0, dst = 0, result = 0;
  EXPECT_EQ(api.cuMemAlloc_v2(&words, count * 4), 0);
  EXPECT_EQ(api.cuMemAlloc_v2(&errors, 4), 0);
  EXPECT_EQ(api.cuMemAlloc_v2(&samples, 256 * sizeof(MemErrSample)), 0);
  EXPECT_EQ(api.cuMemAlloc_v2(&per_sm, 4096), 0);
  // The error counter and all 1024 per-SM counters (4096 bytes) start at zero, since og_mem_check
  // adds to them.
  EXPECT_EQ(api.cuMemsetD32_v2(errors, 0, 1), 0);
  EXPECT_EQ(api.cuMemsetD32_v2(per_sm, 0, 1024), 0);
  for (uint32_t mode : {0u, 1u}) {
    uint64_t n = count;
    uint32_t seed = 32343;
    // Kernel parameters are passed as pointers to host values, in the kernel's parameter order.
    void* p[] = {&words, &n, &seed, &mode};
    EXPECT_TRUE(gpu.ctx.launch(kernel_named("og_fill"), 3, 256, p)) << gpu.ctx.last_error;
    EXPECT_EQ(sync(), 0);
    o.filled[mode].resize(count);
    EXPECT_EQ(api.cuMemcpyDtoH_v2(o.filled[mode].data(), words, count * 4), 0);
  }
  // first is 7 << 32, so its low 32 bits are zero and only the high word is set.
  uint64_t n = count, first = 7ull << 32;
  uint32_t value = 0x01234567, mode = 0, mask = 0, rewrite = 1, capacity = 256;
  void* w[] = {&words, &n, &first, &value, &mode, &mask};
  EXPECT_TRUE(gpu.ctx.launch(kernel_named("og_mem_write"), 4, 256, w));
  EXPECT_EQ(sync(), 0);
  std::vector<uint32_t> damaged(count);
  EXPECT_EQ(api.cuMemcpyDtoH_v2(damaged.data(), words, count * 4), 0);
  // Flips one bit in every 97th word: indices 0, 97, …, 4947, which is 52 words, with bit i % 32
  // (bit 0 at 0, bit 1 at 97). The 52 errors expected below come from this.
  for (uint64_t i = 0; i < count; i += 97) damaged[i] ^= 1u << (i % 32);
  EXPECT_EQ(api.cuMemcpyHtoD_v2(words, damaged.data(), count * 4), 0);
  void* k[] = {&words, &n, &first, &value, &mode, &mask, &rewrite, &errors, &samples, &capacity, &per_sm};
  EXPECT_TRUE(gpu.ctx.launch(kernel_named("og_mem_check"), 4, 256, k));
  EXPECT_EQ(sync(), 0);
  o.words.resize(count);
  EXPECT_EQ(api.cuMemcpyDtoH_v2(o.words.data(), words, count * 4), 0);
  EXPECT_EQ(api.cuMemcpyDtoH_v2(&o.errors, errors, 4), 0);
  o.per_sm.resize(1024);
  EXPECT_EQ(api.cuMemcpyDtoH_v2(o.per_sm.data(), per_sm, 4096), 0);
  // Only min(errors, 256) samples are read, matching the capacity passed to og_mem_check.
  std::vector<MemErrSample> s(std::min<uint32_t>(o.errors, 256));
  EXPECT_EQ(api.cuMemcpyDtoH_v2(s.data(), samples, s.size() * sizeof(MemErrSample)), 0);
  for (const MemErrSample& e : s) o.sampled.insert(e.index ^ (uint64_t(e.sm) << 48) ^ e.got);

  // Seven words, as many as the og_smscan launch below has blocks.
  EXPECT_EQ(api.cuMemAlloc_v2(&scan, 4 * 7), 0);
  uint32_t cycles = 20000;
  void* sc[] = {&scan, &cycles};
  EXPECT_TRUE(gpu.ctx.launch(kernel_named("og_smscan"), 7, 32, sc));
  EXPECT_EQ(sync(), 0);
  o.scan.resize(7);
  EXPECT_EQ(api.cuMemcpyDtoH_v2(o.scan.data(), scan, 4 * 7), 0);

  // 777 16-byte elements are 3108 words, taken from the damaged copy. The copy is compared only
  // with its own source, not with the emulation.
  const uint64_t n16 = 777;
  EXPECT_EQ(api.cuMemAlloc_v2(&src, n16 * 16), 0);
  EXPECT_EQ(api.cuMemAlloc_v2(&dst, n16 * 16), 0);
  EXPECT_EQ(api.cuMemcpyHtoD_v2(src, damaged.data(), n16 * 16), 0);
  uint64_t m16 = n16;
  void* cp[] = {&src, &dst, &m16};
  EXPECT_TRUE(gpu.ctx.launch(kernel_named("og_perf_copy"), 2, 256, cp));
  EXPECT_EQ(sync(), 0);
  o.copy_source.assign(damaged.begin(), damaged.begin() + n16 * 4);
  o.copied.resize(n16 * 4);
  EXPECT_EQ(api.cuMemcpyDtoH_v2(o.copied.data(), dst, n16 * 16), 0);

  // The perf kernels store only on a sentinel that their sums never reach.
  EXPECT_EQ(api.cuMemAlloc_v2(&result, 8), 0);
  // Fills both 32-bit words of result with the sentinel; only the first is checked afterwards.
  EXPECT_EQ(api.cuMemsetD32_v2(result, 0xDEADBEEF, 2), 0);
  uint32_t iters = 3;
  void* perf[] = {&result, &iters};
  for (const char* kernel : {"og_perf_fp32", "og_perf_fp64", "og_perf_int32", "og_perf_tensor"}) {
    // A kernel that the loaded module lacks is skipped rather than failed.
    if (!gpu.ctx.has_kernel(kernel_named(kernel))) continue;
    EXPECT_TRUE(gpu.ctx.launch(kernel_named(kernel), 2, 256, perf)) << kernel;
    EXPECT_EQ(sync(), 0) << kernel;
  }
  uint32_t untouched[2];
  EXPECT_EQ(api.cuMemcpyDtoH_v2(untouched, result, 8), 0);
  EXPECT_EQ(untouched[0], 0xDEADBEEFu);

  // og_fault is launched last, with SM 2 as its parameter, because its synchronize result is
  // recorded as the outcome's fault status.
  uint32_t sm = 2;
  void* f[] = {&sm};
  EXPECT_TRUE(gpu.ctx.launch(kernel_named("og_fault"), 6, 64, f));
  o.fault_sync = sync();
  return o;
}

}  // namespace

TEST(PtxGridKernels, AgreeWithTheEmulationBitForBit) {
  // One emulated run, on module 52, is the reference for the interpreter on all three modules.
  const GridOutcome emu = run_grid_kernels("exec=emu", 52);
  for (int module : {52, 70, 80}) {
    SCOPED_TRACE(module);
    const GridOutcome ptx = run_grid_kernels("exec=ptx", module);
    EXPECT_EQ(ptx.filled[0], emu.filled[0]);
    EXPECT_EQ(ptx.filled[1], emu.filled[1]);
    EXPECT_EQ(ptx.words, emu.words);
    // 52 is the number of words damaged in run_grid_kernels.
    EXPECT_EQ(ptx.errors, 52u);
    EXPECT_EQ(ptx.errors, emu.errors);
    EXPECT_EQ(ptx.per_sm, emu.per_sm);
    EXPECT_EQ(ptx.sampled, emu.sampled);
    EXPECT_EQ(ptx.scan, emu.scan);
    EXPECT_EQ(ptx.copied, ptx.copy_source);
    EXPECT_EQ(ptx.fault_sync, 700);
  }
}

// Small modules with one og_fault entry (its parameter list is the kernel
// table's), each doing something the interpreter must not let pass.
TEST(PtxExecRefuses, WhatItCannotRunOrAGpuWouldFault) {
  // A PTX header declaring one og_fault entry with a u32 parameter, predicate and integer
  // registers, and a 64-byte shared array. It puts tid.x in %r1. Each case's body is appended and
  // the entry is closed after it.
  const std::string head = ".version 8.0\n.target sm_52\n.address_size 64\n"
                           ".visible .entry og_fault(.param .u32 og_fault_param_0)\n{\n"
                           ".reg .pred %p<4>;\n.reg .b32 %r<8>;\n.reg .b64 %rd<4>;\n"
                           ".shared .align 4 .b8 buf[64];\n"
                           "mov.u32 %r1, %tid.x;\n";
  // load_result is what cuModuleLoadDataEx must return, sync_result what the synchronize after
  // launching must return, and logged a text the JIT log or launch log must contain (null when
  // nothing is expected).
  struct Case {
    const char* what;
    std::string body;
    int load_result;
    int sync_result;
    const char* logged;
  } cases[] = {
      {"an unknown instruction", "popc.b32 %r2, %r1;\nret;\n", 218, 0, "unknown instruction popc.b32"},
      {"a shared store beyond the block's array",
       "mul.wide.u32 %rd1, %r1, 4;\nmov.u64 %rd2, buf;\nadd.s64 %rd3, %rd2, %rd1;\nst.shared.u32 [%rd3], %r1;\n"
       "ret;\n",
       0, 700, "shared access at 64 beyond the block's 64 bytes"},
      {"a global load from no allocation", "mov.u64 %rd1, 4096;\nld.global.u32 %r2, [%rd1];\nret;\n", 0, 700,
       "global access outside every allocation"},
      {"a misaligned global access", "mov.u64 %rd1, 4098;\nld.global.u32 %r2, [%rd1];\nret;\n", 0, 716,
       "misaligned global access"},
      {"a shuffle in divergent code",
       "setp.lt.u32 %p1, %r1, 5;\n@%p1 bra LDONE;\nshfl.sync.bfly.b32 %r2, %r1, 1, 31, -1;\nLDONE:\nret;\n", 0,
       719, "shfl.sync on a partial warp"},
      {"a barrier in divergent code",
       "setp.lt.u32 %p1, %r1, 5;\n@%p1 bra LDONE;\nbar.sync 0;\nLDONE:\nret;\n", 0, 719,
       "bar.sync in divergent code"},
      {"divergent lanes that meet again", "setp.lt.u32 %p1, %r1, 5;\n@%p1 bra LSKIP;\nadd.s32 %r2, %r1, 1;\n"
       "LSKIP:\nshfl.sync.bfly.b32 %r3, %r1, 1, 31, -1;\nbar.sync 0;\nret;\n",
       0, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh simulated GPU per case keeps one case's module and faults out of the next.
    SimGpu gpu("exec=ptx");
    if (!gpu.ok) return;
    const std::string text = head + c.body + "}\n";
    std::vector<char> log(8192, 0);
    // The JIT error log goes to a buffer whose size is passed as a pointer-sized integer in the
    // values array, per the driver API's option convention.
    int options[] = {cu::kJitErrorLogBuffer, cu::kJitErrorLogBufferSizeBytes};
    void* values[] = {log.data(), reinterpret_cast<void*>(std::uintptr_t(log.size()))};
    cu::Module m = nullptr;
    ASSERT_EQ(gpu.ctx.api.cuModuleLoadDataEx(&m, text.c_str(), 2, options, values), c.load_result);
    if (c.load_result != 0) {
      EXPECT_NE(std::string(log.data()).find(c.logged), std::string::npos) << log.data();
      continue;
    }
    cu::Function f = nullptr;
    ASSERT_EQ(gpu.ctx.api.cuModuleGetFunction(&f, m, "og_fault"), 0);
    // Installs the freshly loaded entry in the context's og_fault slot, so launching og_fault runs
    // this case's module.
    gpu.ctx.functions[static_cast<std::size_t>(Kernel::kFault)] = f;
    uint32_t sm = 99;
    void* p[] = {&sm};
    ASSERT_TRUE(gpu.ctx.launch(kernel_named("og_fault"), 2, 64, p)) << gpu.ctx.last_error;
    EXPECT_EQ(gpu.ctx.api.cuCtxSynchronize(), c.sync_result);
    if (c.logged != nullptr) {
      // The fault must be reported exactly once for the launch.
      std::vector<std::string> lines = gpu.sim.log_lines("cuLaunchKernel og_fault ptx: ");
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_NE(lines[0].find(c.logged), std::string::npos) << lines[0];
    }
  }
}

// The worker's stress, isolation and VRAM tests end to end on the
// interpreter (a launch delay above the calibration limits keeps the
// iteration count at 16).
TEST(PtxExecWorker, StressAndIsolation) {
  for (const char* kind : {"alu", "smem"}) {
    SCOPED_TRACE(kind);
    WorkerRun run = run_worker("exec=ptx;launch_delay_ms=95", {"--test", kind, "--seconds", "0.2"});
    ASSERT_EQ(run.exit_code, 0) << run.last();
    // The worker's result line is the second to last line of its output.
    const std::string result = run.lines[run.lines.size() - 2];
    EXPECT_EQ(field(result, "mismatch"), "0") << result;
    EXPECT_EQ(field(result, "sms_seen"), "4");
    EXPECT_EQ(field(result, "bad"), "{}");
    EXPECT_GE(number(result, "launches"), 1);
  }
  // The simulated device corrupts SM 2 only, so the isolation test must report one line per SM,
  // with 6 mismatches on SM 2 and none elsewhere.
  WorkerRun iso = run_worker("exec=ptx;launch_delay_ms=95;fault_sm=2;fault=corrupt",
                             {"--test", "isolate_alu", "--seconds", "0.05"});
  ASSERT_EQ(iso.exit_code, 0) << iso.last();
  std::vector<std::string> isos = iso.of("iso");
  ASSERT_EQ(isos.size(), 4u);
  for (int sm = 0; sm < 4; ++sm) EXPECT_EQ(number(isos[sm], "mismatch"), sm == 2 ? 6 : 0) << isos[sm];
}

// A simulated stuck word must be found by one VRAM pass: 13 memerr reports, an error count of 13,
// and all 13 attributed to key "1".
TEST(PtxExecWorker, VramFindsAStuckWord) {
  WorkerRun run = run_worker("exec=ptx;ptx_threads=8;mem_free_mb=700;vram_stuck=2622720:0xAAAAAAAA",
                             {"--test", "vram", "--passes", "1"});
  ASSERT_EQ(run.exit_code, 0) << run.last();
  EXPECT_EQ(run.of("memerr").size(), 13u);
  const std::string result = run.lines[run.lines.size() - 2];
  EXPECT_EQ(field(result, "errors"), "13") << result;
  EXPECT_EQ(field(result, "bad"), "{\"1\":13}") << result;
}

}  // namespace orvel::tester
