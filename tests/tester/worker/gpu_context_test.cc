// GpuContext against the simulated driver, in process: set-up and module
// choice, launches of the work-queue kernels as the driver records them, and
// the preparation of their buffers.
#include "tester/worker/gpu_context.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/support/cuda_launch_log.h"
#include "tests/support/test_support.h"
#include "tests/tester/worker/sim_gpu_support.h"

namespace orvel::tester {

namespace {

constexpr std::uint64_t kMiB = 1ull << 20;

// Reparses the whole log file the simulator writes on each call, so back() of the result is the
// most recent launch.
std::vector<LoggedLaunch> launches(const SimCuda& sim) {
  return logged_launches(read_test_file(sim.log_path()));
}

// Stand-ins for the kernels: a value that shows seed and item, and a fill
// that leaves the (large, untouched) operand buffers alone.
std::uint64_t item_value(simcuda::Launch&, const Ctl& ctl, std::uint32_t item) {
  // Seed in the high 32 bits, item*7+iters in the low 32: with seed 5, iters 40 and item 3 the
  // slot holds (5<<32)|61, which RunQueueLaunchesAsRecorded checks.
  return (static_cast<std::uint64_t>(ctl.seed) << 32) | (item * 7u + ctl.iters);
}
void no_fill(simcuda::Launch&) {}

class GpuContextTest : public ::testing::Test {
 protected:
  // Loads the driver and sets up device 0 under `config`.
  void open(const std::string& config, int device = 0) {
    sim_.reset();  // its reset must come before the new configuration
    sim_ = std::make_unique<SimCuda>(config);
    std::string error;
    ASSERT_TRUE(gpu_.api.load(error)) << error;
    // Kept rather than asserted, so the failure cases can read last_error after a refused set-up.
    setup_ok_ = gpu_.setup(device);
  }
  // Must run after open: each open builds a new simulator, which has none of these emulations
  // registered.
  void stand_ins() {
    for (const char* k : {"og_alu", "og_smem", "og_tex", "og_sgemm", "og_tensor", "og_gemm",
                          "og_gemm_async"})
      sim_->set_emulation(k, simcuda::Emulation{.item = item_value});
    sim_->set_emulation("og_fill", simcuda::Emulation{.run = no_fill});
  }
  // Buffers for `kernel` without filled operands (the stand-ins read none).
  TestBuffers small_buffers(const std::string& kernel) {
    TestBuffers b;
    // 256 slots per SM: the default four SMs give 1024, and two SMs give the 512 that
    // QueueThatDoesNotFitIsRefusedBeforeTheGpu exceeds by one.
    b.slots = gpu_.sm_count_or_1() * 256;
    // A 32-byte control block, then one 8-byte result and one 4-byte SM id per slot.
    EXPECT_EQ(gpu_.api.cuMemAlloc_v2(&b.ctl, 32), 0);
    EXPECT_EQ(gpu_.api.cuMemAlloc_v2(&b.out, b.slots * 8), 0);
    EXPECT_EQ(gpu_.api.cuMemAlloc_v2(&b.smids, b.slots * 4), 0);
    if (kernel != "og_alu" && kernel != "og_tex") {
      EXPECT_EQ(gpu_.api.cuMemAlloc_v2(&b.operands, 4096), 0);
      // og_smem gets a count above 32 bits so the launch shows it clamped to 0xFFFFFFFF in its u32
      // argument; the others get 2^27, passed whole as a u64.
      b.operand_count = kernel == "og_smem" ? 5000000000ull : 1ull << 27;
    }
    // An arbitrary handle that must come back as the kernel's last argument.
    if (kernel == "og_tex") b.tex = 77;
    return b;
  }

  std::unique_ptr<SimCuda> sim_;
  GpuContext gpu_;
  bool setup_ok_ = false;
};

}  // namespace

// The kernels loaded come out of has_kernel for every entry of kernel_table, so a missing module
// or a hidden symbol shows as missing names.
TEST_F(GpuContextTest, ModulesByComputeCapability) {
  const std::set<std::string> base = {
      "og_smscan",     "og_fault",     "og_alu",        "og_smem",  "og_mem_write",
      "og_mem_check",  "og_perf_fp32", "og_perf_fp64",  "og_perf_int32", "og_perf_copy",
      "og_fill",       "og_sgemm",     "og_tex"};
  struct Case {
    const char* config;
    std::vector<std::string> extra;
  } cases[] = {
      {"cc=6.1", {}},
      {"cc=7.0", {"og_tensor", "og_perf_tensor", "og_gemm"}},
      {"cc=7.5", {"og_tensor", "og_perf_tensor", "og_gemm"}},
      {"cc=8.6", {"og_tensor", "og_perf_tensor", "og_gemm", "og_gemm_async"}},
      // The sm_80 module is tried also when the sm_70 one was refused.
      {"cc=8.6;ptx_reject=sm_70", {"og_gemm_async"}},
      {"cc=8.6;hide=og_gemm", {"og_tensor", "og_perf_tensor", "og_gemm_async"}},
  };
  for (const auto& c : cases) {
    // A fresh context for each case, so kernels found in the previous case cannot carry over.
    gpu_ = GpuContext{};
    open(c.config);
    ASSERT_TRUE(setup_ok_) << c.config << ": " << gpu_.last_error;
    std::set<std::string> want = base;
    want.insert(c.extra.begin(), c.extra.end());
    std::set<std::string> got;
    for (const KernelInfo& k : kernel_table())
      if (gpu_.has_kernel(k.kernel)) got.insert(k.name);
    EXPECT_EQ(got, want) << c.config;
    // No case sets sms, so this is the simulator's default SM count.
    EXPECT_EQ(gpu_.sm_count, 4);
  }
  // Context flags and the JIT log options of the base module.
  EXPECT_EQ(sim_->log_lines("cuCtxCreate_v2").at(0), "cuCtxCreate_v2 flags=8 device=0");
  auto loads = sim_->log_lines("cuModuleLoadDataEx target=");
  // Base, sm_70 and sm_80 modules are all loaded: hiding og_gemm removes one symbol, not a module.
  // The base module's 13 entries match the 13 base kernels, and only it is loaded with the
  // error-log options and an 8192-byte log.
  ASSERT_EQ(loads.size(), 3u);
  EXPECT_NE(loads[0].find("target=sm_52 version=8.0 entries=13 options=5,6 log_size=8192"),
            std::string::npos)
      << loads[0];
  EXPECT_NE(loads[1].find("target=sm_70 version=8.0 entries=16 options= log_size=0"),
            std::string::npos)
      << loads[1];
}

// Each set-up step puts its own label before the driver's text; device numbers outside [0, count),
// including -1 and any number when the count is 0, end as "no CUDA device N".
TEST_F(GpuContextTest, SetupFailures) {
  const std::string ptx_prefix = "PTX load failed (driver too old?): ";
  struct Case {
    const char* config;
    int device;
    std::string want;
  } cases[] = {
      {"devices=1", 1, "no CUDA device 1"},
      {"devices=2", -1, "no CUDA device -1"},
      {"devices=0", 0, "no CUDA device 0"},
      {"fail=cuDeviceGetCount:3", 0, "device count: initialization error (3)"},
      {"fail=cuCtxCreate_v2:201", 0, "create context: invalid device context (201)"},
      {"ptx_reject=sm_52", 0, ptx_prefix + "ptxas fatal   : module sm_52 rejected"},
      {"max_ptx=7.8", 0,
       ptx_prefix +
           "ptxas application ptx input, line 1; fatal   : Unsupported .version 8.0; current "
           "version is '7.8'"},
      {"hide=og_fill", 0, "og_fill: named symbol not found (500)"},
      {"fail=cuDeviceGet:101", 0, "device: invalid device ordinal (101)"},
      {"fail=cuDeviceGetAttribute#2:1", 0, "device attributes: invalid argument (1)"},
  };
  for (const auto& c : cases) {
    gpu_ = GpuContext{};
    open(c.config, c.device);
    EXPECT_FALSE(setup_ok_) << c.config;
    EXPECT_EQ(gpu_.last_error, c.want) << c.config;
  }
}

// The simulator leaves a log that fills all 8192 bytes with no terminating zero; the message keeps
// 8191 of them after the prefix, so it never reads past the buffer.
TEST_F(GpuContextTest, JitLogFillingTheWholeBufferIsCut) {
  open("ptx_reject=sm_52;unterminated=1");
  ASSERT_FALSE(setup_ok_);
  const std::string prefix = "PTX load failed (driver too old?): ";
  ASSERT_EQ(gpu_.last_error.size(), prefix.size() + 8191);
  EXPECT_EQ(gpu_.last_error.rfind(prefix + "ptxas fatal", 0), 0u);
}

// A per-kernel value overrides the global 3, a per-device value overrides both, values of 0 or
// less become 1, and a kernel that was not loaded reports 1.
TEST_F(GpuContextTest, Occupancy) {
  open("occupancy=3;occ.og_sgemm=1;occ.og_smem=0;occ.og_tex=-2;dev0.occ.og_fill=5;occ.og_fill=6;"
       "hide=og_gemm_async");
  ASSERT_TRUE(setup_ok_) << gpu_.last_error;
  EXPECT_EQ(gpu_.occupancy(Kernel::kAlu), 3u);
  EXPECT_EQ(gpu_.occupancy(Kernel::kSgemm), 1u);
  EXPECT_EQ(gpu_.occupancy(Kernel::kFill), 5u);  // the device's own value wins
  EXPECT_EQ(gpu_.occupancy(Kernel::kSmem), 1u);  // 0 or less counts as 1
  EXPECT_EQ(gpu_.occupancy(Kernel::kTex), 1u);
  EXPECT_EQ(gpu_.occupancy(Kernel::kGemmAsync), 1u);  // not loaded
  gpu_ = GpuContext{};
  // When the occupancy query itself fails, occupancy falls back to 1 rather than failing.
  open("occupancy=3;fail=cuOccupancyMaxActiveBlocksPerMultiprocessor:1");
  EXPECT_EQ(gpu_.occupancy(Kernel::kAlu), 1u);
}

TEST_F(GpuContextTest, RunQueueLaunchesAsRecorded) {
  open("sms=4;occupancy=2");
  ASSERT_TRUE(setup_ok_) << gpu_.last_error;
  stand_ins();
  struct Case {
    const char* kernel;
    int only_sm;
    unsigned grid;
    std::vector<std::string> types;
    std::uint64_t last_arg;  // operand count or texture handle
  } cases[] = {
      {"og_alu", -1, 8, {"ptr", "ptr", "ptr"}, 0},
      {"og_alu", 2, 16, {"ptr", "ptr", "ptr"}, 0},
      {"og_tex", -1, 8, {"ptr", "ptr", "ptr", "u64"}, 77},
      {"og_smem", 0, 16, {"ptr", "ptr", "ptr", "ptr", "u32"}, 0xFFFFFFFFull},  // clamped
      {"og_sgemm", -1, 8, {"ptr", "ptr", "ptr", "ptr", "u64"}, 1ull << 27},
      {"og_gemm_async", 3, 16, {"ptr", "ptr", "ptr", "ptr", "u64"}, 1ull << 27},
  };
  for (const auto& c : cases) {
    TestBuffers b = small_buffers(c.kernel);
    std::vector<std::uint64_t> results;
    std::vector<std::uint32_t> sms;
    double ms = -1;
    // Arguments are 10 items, 3 copies each, SM restriction, seed 5 and 40 iterations; the logged
    // ctl reads them back with 30 = 10*3 slots.
    ASSERT_TRUE(gpu_.run_queue(b, kernel_named(c.kernel), 10, 3, c.only_sm, 5, 40, results, sms, ms))
        << c.kernel << ": " << gpu_.last_error;
    LoggedLaunch r = launches(*sim_).back();
    EXPECT_EQ(r.kernel, c.kernel);
    // With occupancy 2 on 4 SMs an unrestricted run has grid 8; the cases restricted to one SM
    // show grid 16.
    EXPECT_EQ(r.grid, c.grid) << c.kernel;
    EXPECT_EQ(r.block, 256u);
    EXPECT_EQ(r.arg_types, c.types) << c.kernel;
    EXPECT_EQ(r.args[0], b.ctl);
    EXPECT_EQ(r.args[1], b.out);
    EXPECT_EQ(r.args[2], b.smids);
    if (c.types.size() == 5) {
      EXPECT_EQ(r.args[3], b.operands);
    }
    if (c.types.size() >= 4) {
      EXPECT_EQ(r.args.back(), c.last_arg) << c.kernel;
    }
    EXPECT_EQ(r.ctl, "0,30,10," + std::to_string(c.only_sm) + ",5,40,0,0");

    ASSERT_EQ(results.size(), 30u);
    ASSERT_EQ(sms.size(), 30u);
    EXPECT_GE(ms, 0.0);
    for (std::uint32_t s = 0; s < 30; ++s) {
      // Slot s holds item s % 10, as the 30 slots are three runs of the 10 items: slot 23 is item
      // 3, giving (5<<32)|61.
      EXPECT_EQ(results[s], (5ull << 32) | ((s % 10) * 7 + 40)) << c.kernel << " slot " << s;
      if (c.only_sm >= 0) {
        EXPECT_EQ(sms[s], static_cast<std::uint32_t>(c.only_sm));
      }
    }
  }
}

TEST_F(GpuContextTest, ReplicasLandOnDifferentSms) {
  // The SM ids skip 4 and 5, so the check below also requires that reported ids are the device's
  // own.
  open("sm_ids=0,1,2,3,6,7;occupancy=1");
  ASSERT_TRUE(setup_ok_) << gpu_.last_error;
  stand_ins();
  TestBuffers b = small_buffers("og_alu");
  std::vector<std::uint64_t> results;
  std::vector<std::uint32_t> sms;
  double ms = 0;
  ASSERT_TRUE(gpu_.run_queue(b, kernel_named("og_alu"), 6, 3, -1, 1, 1, results, sms, ms));
  const std::set<std::uint32_t> ids = {0, 1, 2, 3, 6, 7};
  for (std::uint32_t item = 0; item < 6; ++item) {
    // An item's three copies sit at slots item, item+6 and item+12 and must have run on three
    // different SMs.
    std::set<std::uint32_t> seen = {sms[item], sms[item + 6], sms[item + 12]};
    EXPECT_EQ(seen.size(), 3u) << "item " << item;
    for (auto sm : seen) EXPECT_TRUE(ids.count(sm)) << sm;
  }
}

// An isolated launch on an SM that gets no blocks must leave no values of an
// earlier launch behind: those would count as tested and clean.
TEST_F(GpuContextTest, RunQueueClearsSlotsNoBlockTook) {
  open("sms=4");
  ASSERT_TRUE(setup_ok_) << gpu_.last_error;
  stand_ins();
  TestBuffers b = small_buffers("og_alu");
  std::vector<std::uint64_t> results;
  std::vector<std::uint32_t> sms;
  double ms = 0;
  // The first run fills all 24 slots; the second asks for SM 9, which a four-SM device lacks, so
  // no block runs and every slot must read 0 with kNoSm instead of the first run's values.
  ASSERT_TRUE(gpu_.run_queue(b, kernel_named("og_alu"), 8, 3, -1, 9, 1, results, sms, ms));
  ASSERT_TRUE(gpu_.run_queue(b, kernel_named("og_alu"), 8, 3, 9, 9, 1, results, sms, ms));
  for (std::uint32_t s = 0; s < 24; ++s) {
    EXPECT_EQ(results[s], 0u);
    EXPECT_EQ(sms[s], kNoSm);
  }
}

// A fault during the kernel, a failed launch, a failed copy either way or a failed clearing memset
// each surface as the kernel's name followed by the driver's text.
TEST_F(GpuContextTest, RunQueueFailures) {
  struct Case {
    const char* config;
    std::string want;
  } cases[] = {
      {"fault=crash;fault_sm=1", "og_alu: an illegal memory access was encountered (700)"},
      {"fail=cuLaunchKernel:719", "og_alu: unspecified launch failure (719)"},
      {"fail=cuMemcpyDtoH_v2:1", "og_alu: invalid argument (1)"},
      {"fail=cuMemcpyDtoH_v2#2:999", "og_alu: unknown error (999)"},
      {"fail=cuMemcpyHtoD_v2:1", "og_alu: invalid argument (1)"},
      {"fail=cuMemsetD32_v2:2", "og_alu: out of memory (2)"},
  };
  for (const auto& c : cases) {
    gpu_ = GpuContext{};
    open(c.config);
    ASSERT_TRUE(setup_ok_) << gpu_.last_error;
    stand_ins();
    TestBuffers b = small_buffers("og_alu");
    std::vector<std::uint64_t> results;
    std::vector<std::uint32_t> sms;
    double ms = 0;
    EXPECT_FALSE(gpu_.run_queue(b, kernel_named("og_alu"), 8, 3, -1, 1, 1, results, sms, ms)) << c.config;
    EXPECT_EQ(gpu_.last_error, c.want) << c.config;
  }
}

TEST_F(GpuContextTest, QueueThatDoesNotFitIsRefusedBeforeTheGpu) {
  open("sms=2");
  ASSERT_TRUE(setup_ok_) << gpu_.last_error;
  stand_ins();
  TestBuffers b = small_buffers("og_alu");
  std::vector<std::uint64_t> results;
  std::vector<std::uint32_t> sms;
  double ms = 0;
  // Two SMs give 512 slots; 171 items * 3 copies = 513, one too many, and run_queue refuses before
  // any launch.
  EXPECT_TRUE(gpu_.queue_fits(b, kernel_named("og_alu"), 512, 1));
  EXPECT_FALSE(gpu_.run_queue(b, kernel_named("og_alu"), 171, 3, -1, 1, 1, results, sms, ms));
  EXPECT_EQ(gpu_.last_error, "og_alu: 513 slots do not fit the 512 of the buffers");
  TestBuffers g = small_buffers("og_sgemm");
  g.operand_count = 4096ull * 4096 + 256;  // offsets would wrap around
  // The sgemm buffers are reused for og_tensor with a small count that is still refused; the empty
  // launch log at the end shows no case reached the GPU.
  EXPECT_FALSE(gpu_.queue_fits(g, kernel_named("og_sgemm"), 1, 3));
  g.operand_count = 64 * 256;
  EXPECT_FALSE(gpu_.queue_fits(g, kernel_named("og_tensor"), 1, 3));
  EXPECT_TRUE(launches(*sim_).empty());
}

TEST(GemmBufferBytes, Sizing) {
  struct Case {
    std::uint64_t free_bytes;
    std::uint64_t want_mib;
  } cases[] = {
      {12000000000ull, 6848}, {30000000000ull, 14336}, {0, 512},
      {600 * kMiB, 512},      {4096 * kMiB, 2432},     {~0ull, 14336},
  };
  // Below a threshold the size stays at a floor of 512 MiB, including for zero free memory; above
  // it the size stops at 14336 MiB, and ~0 lands there too.
  for (const auto& c : cases)
    EXPECT_EQ(gemm_buffer_bytes(c.free_bytes), c.want_mib * kMiB) << c.free_bytes;
}

TEST_F(GpuContextTest, GemmBuffers) {
  struct Case {
    const char* config;
    const char* kernel;
    bool ok;
    std::uint64_t size_mib;
    std::uint32_t mode;
  } cases[] = {
      {"mem_free_mb=1536", "og_sgemm", true, 896, 1},
      // 1792 MiB fails, half of it fits.
      {"mem_free_mb=3000;alloc_fail_above_mb=1000", "og_gemm", true, 896, 0},
      {"mem_free_mb=600;alloc_fail_above_mb=500", "og_sgemm", false, 0, 0},
      {"mem_free_mb=3000;alloc_fail_above_mb=400", "og_gemm_async", false, 0, 0},
  };
  for (const auto& c : cases) {
    gpu_ = GpuContext{};
    open(c.config);
    ASSERT_TRUE(setup_ok_) << gpu_.last_error;
    stand_ins();
    TestBuffers b;
    bool ok = gpu_.alloc_buffers(b, kernel_named(c.kernel));
    ASSERT_EQ(ok, c.ok) << c.config << ": " << gpu_.last_error;
    // slots is set even when the allocation fails: 256 for each of the default four SMs.
    EXPECT_EQ(b.slots, 1024u);
    if (!c.ok) {
      EXPECT_EQ(gpu_.last_error, "not enough free video memory");
      continue;
    }
    std::uint64_t bytes = c.size_mib * kMiB;
    EXPECT_EQ(b.operand_bytes, bytes);
    EXPECT_EQ(b.operand_count, c.mode == 1 ? bytes / 4 : bytes / 2);
    LoggedLaunch fill = launches(*sim_).back();
    EXPECT_EQ(fill.kernel, "og_fill");
    // Grid 32 on four SMs here and 24 on three in TextureBuffers: 8 fill blocks per SM in both.
    EXPECT_EQ(fill.grid, 32u);
    EXPECT_EQ(fill.args, (std::vector<std::uint64_t>{b.operands, bytes / 4, 0x5eed1234u, c.mode}));
  }
}

TEST_F(GpuContextTest, TextureBuffers) {
  open("sms=3");
  ASSERT_TRUE(setup_ok_) << gpu_.last_error;
  stand_ins();
  TestBuffers b;
  ASSERT_TRUE(gpu_.alloc_buffers(b, Kernel::kTex)) << gpu_.last_error;
  EXPECT_NE(b.tex, 0u);
  LoggedLaunch fill = launches(*sim_).back();
  // 67108864 words fill a 4096*4096 texture of four 4-byte channels; a row is 4096*4*4 = 65536
  // bytes, the pitch logged below.
  EXPECT_EQ(fill.args, (std::vector<std::uint64_t>{b.operands, 67108864, 32343, 1}));
  EXPECT_EQ(fill.grid, 24u);
  EXPECT_EQ(sim_->log_lines("cuTexObjectCreate").at(0),
            "cuTexObjectCreate type=3 format=32 channels=4 width=4096 height=4096 pitch=65536 "
            "address=0,0,0 filter=1 flags=2 view=0");

  GpuContext no_tex;
  // A copy of the loaded api with cuTexObjectCreate cleared behaves as a driver without texture
  // objects.
  no_tex.api = gpu_.api;
  no_tex.sm_count = 1;
  no_tex.api.cuTexObjectCreate = nullptr;
  TestBuffers nb;
  EXPECT_FALSE(no_tex.alloc_buffers(nb, Kernel::kTex));
  EXPECT_EQ(no_tex.last_error, "driver without texture objects");
}

// Each step of the preparation names itself in last_error, which the error
// line of the test carries.
TEST_F(GpuContextTest, BufferPreparationFailures) {
  struct Case {
    const char* kernel;
    const char* config;
    const char* want;
  } cases[] = {
      {"og_alu", "fail=cuMemAlloc_v2#2:2", "alloc: out of memory (2)"},
      {"og_tex", "fail=cuMemAlloc_v2#4:2", "alloc texture: out of memory (2)"},
      {"og_tex", "fail=cuLaunchKernel#1:1", "og_fill: invalid argument (1)"},
      {"og_tex", "fail=cuCtxSynchronize#1:700", "fill: an illegal memory access was encountered (700)"},
      {"og_tex", "fail=cuTexObjectCreate:1", "texture object: invalid argument (1)"},
      {"og_sgemm", "fail=cuCtxSynchronize#1:700", "fill: an illegal memory access was encountered (700)"},
      {"og_smem", "fail=cuMemAlloc_v2#4:2", "alloc operands: out of memory (2)"},
      {"og_tensor", "fail=cuMemcpyHtoD_v2:1", "copy operands: invalid argument (1)"},
      {"og_gemm", "fail=cuMemGetInfo_v2:3", "memory info: initialization error (3)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kernel) + " " + c.config);
    gpu_ = GpuContext{};
    open(c.config);
    ASSERT_TRUE(setup_ok_) << gpu_.last_error;
    stand_ins();
    TestBuffers b;
    // The "#N" in each config picks which call of that entry fails, so each case stops set-up at a
    // different step.
    EXPECT_FALSE(gpu_.alloc_buffers(b, kernel_named(c.kernel)));
    EXPECT_EQ(gpu_.last_error, c.want);
  }
}

TEST_F(GpuContextTest, OperandTables) {
  open("mem_free_mb=1024");
  ASSERT_TRUE(setup_ok_) << gpu_.last_error;
  TestBuffers smem, tensor;
  ASSERT_TRUE(gpu_.alloc_buffers(smem, Kernel::kSmem)) << gpu_.last_error;
  ASSERT_TRUE(gpu_.alloc_buffers(tensor, Kernel::kTensor)) << gpu_.last_error;
  // 2^26 four-byte words and 2^27 two-byte halves, both 256 MiB of operands.
  EXPECT_EQ(smem.operand_count, 67108864u);
  EXPECT_EQ(tensor.operand_count, 134217728u);
  std::vector<std::uint32_t> words(4096), halves(4096);
  ASSERT_EQ(gpu_.api.cuMemcpyDtoH_v2(words.data(), smem.operands, 4 * words.size()), 0);
  ASSERT_EQ(gpu_.api.cuMemcpyDtoH_v2(halves.data(), tensor.operands, 4 * halves.size()), 0);
  // First xorshift64 step from the fixed seed.
  std::uint64_t x = 0x243f6a8885a308d3ull;
  x ^= x << 13;
  x ^= x >> 7;
  x ^= x << 17;
  EXPECT_EQ(words[0], static_cast<std::uint32_t>(x));
  // Every half has a magnitude in [0.25, 1): exponent field 13 or 14.
  std::set<std::uint32_t> exponents;
  for (std::uint32_t w : halves) {
    // Exponent fields of the low and the high 16-bit half of each 32-bit word.
    exponents.insert((w >> 10) & 0x1F);
    exponents.insert((w >> 26) & 0x1F);
  }
  EXPECT_EQ(exponents, (std::set<std::uint32_t>{13, 14}));
  // Bit 0 of x gives the sign, bit 1 picks exponent 13 or 14 and bits 2 to 11 the mantissa; the
  // upper half uses bits 20, 21 and 22 to 31 in the same way.
  EXPECT_EQ(halves[0] & 0xFFFF,
            ((x & 1) << 15) | ((13 + ((x >> 1) & 1)) << 10) | ((x >> 2) & 0x3FF));
  EXPECT_EQ(halves[0] >> 16, (((x >> 20) & 1) << 15) | ((13 + ((x >> 21) & 1)) << 10) |
                                 ((x >> 22) & 0x3FF));
}

}  // namespace orvel::tester
