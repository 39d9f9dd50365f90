// The simulated CUDA driver itself: its PTX reader, the checks it makes on
// modules, launches and memory, sticky errors and the injected faults. The
// GPU tests rely on these to mean what a real driver would.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "tester/worker/cuda_api.h"
#include "tests/sim/cuda/kernel_table.h"
#include "tests/sim/cuda/ptx_parse.h"
#include "tests/sim/cuda/sim_test_support.h"

namespace orvel::tester {

namespace {

// This text tests the tokenizer on several cases: a line comment that contains a fake .entry, a
// ',' after the target, a block comment with a '{', and a nested block in a body. It also holds a
// .maxntid triple and a 24-byte array parameter.
const char kSmallPtx[] = R"(
// comment with .entry fake(
.version 7.8
.target sm_61, texmode_independent
.address_size 64

.visible .entry og_alu(
	.param .u64 .ptr .global .align 8 og_alu_param_0, /* a { brace */
	.param .u64 og_alu_param_1,
	.param .u64 og_alu_param_2
)
.maxntid 128, 2, 1
{
	.reg .b32 %r<4>;
	{ .reg .b32 inner; }
	ret;
}
.entry og_fault(.param .u32 sm)
{
	ret;
}
.entry other_entry(
	.param .align 8 .b8 blob[24],
	.param .u32 cycles
)
{ ret; }
)";

// The emulation writes each slot's item index, so with 8 items a correct slot s holds s % 8.
std::uint64_t slot_item(simcuda::Launch&, const Ctl&, std::uint32_t item) { return item; }

// A driver on the simulator with a context and the small module loaded.
struct Driver {
  // sim is declared before api, so the simulator and its config are set up before the driver API
  // is loaded. Failures are recorded with EXPECT and do not abort the test.
  explicit Driver(const std::string& config) : sim(config) {
    std::string error;
    loaded = api.load(error);
    EXPECT_TRUE(loaded) << error;
    EXPECT_EQ(api.cuCtxCreate_v2(&ctx, 8, 0), 0);
  }
  cu::Result load_module(const std::string& ptx, cu::Module& m) {
    return api.cuModuleLoadDataEx(&m, ptx.c_str(), 0, nullptr, nullptr);
  }
  // Each call loads a fresh module from kSmallPtx.
  cu::Function function(const char* name) {
    cu::Module m = nullptr;
    cu::Function f = nullptr;
    EXPECT_EQ(load_module(kSmallPtx, m), 0);
    EXPECT_EQ(api.cuModuleGetFunction(&f, m, name), 0) << name;
    return f;
  }
  cu::DevicePtr alloc(std::size_t bytes) {
    cu::DevicePtr p = 0;
    EXPECT_EQ(api.cuMemAlloc_v2(&p, bytes), 0);
    return p;
  }
  // One og_alu launch over items x replicas (at most 256) slots; out and
  // smids come back.
  cu::Result queue(cu::Function f, unsigned grid, std::uint32_t items, std::uint32_t replicas,
                   int only_sm, std::vector<std::uint64_t>& out, std::vector<std::uint32_t>& sms) {
    // The control, output and SM-id buffers are allocated on the first call only. They are sized
    // for 256 slots and reused by later calls.
    std::uint32_t total = items * replicas;
    if (ctl == 0) {
      ctl = alloc(32);
      o = alloc(8 * 256);
      s = alloc(4 * 256);
    }
    Ctl c{0, total, items, only_sm, 1, 1, {0, 0}};
    if (cu::Result r = api.cuMemcpyHtoD_v2(ctl, &c, 32); r != 0) return r;
    void* params[3] = {&ctl, &o, &s};
    // Launches grid one-dimensional blocks of 128 threads and synchronises. The first nonzero
    // driver result is returned before any read-back; the copies back are checked with EXPECT.
    cu::Result r = api.cuLaunchKernel(f, grid, 1, 1, 128, 1, 1, 0, nullptr, params, nullptr);
    if (r != 0) return r;
    r = api.cuCtxSynchronize();
    if (r != 0) return r;
    out.resize(total);
    sms.resize(total);
    EXPECT_EQ(api.cuMemcpyDtoH_v2(out.data(), o, 8 * total), 0);
    EXPECT_EQ(api.cuMemcpyDtoH_v2(sms.data(), s, 4 * total), 0);
    return 0;
  }

  SimCuda sim;
  CudaApi api;
  cu::DevicePtr ctl = 0, o = 0, s = 0;
  cu::Context ctx = nullptr;
  bool loaded = false;
};

}  // namespace

TEST(SimPtxParse, ReadsHeaderEntriesAndParameters) {
  simcuda::PtxModule m;
  std::string error;
  ASSERT_TRUE(simcuda::parse_ptx(kSmallPtx, m, error)) << error;
  EXPECT_EQ(m.version_major, 7);
  EXPECT_EQ(m.version_minor, 8);
  EXPECT_EQ(m.target_sm, 61);
  EXPECT_EQ(m.address_size, 64);
  ASSERT_EQ(m.entries.size(), 3u);
  EXPECT_EQ(m.entries[0].name, "og_alu");
  EXPECT_EQ(m.entries[0].param_bytes, (std::vector<unsigned>{8, 8, 8}));
  // 128 * 2 * 1 = 256 from .maxntid, while og_fault has no directive and keeps 1024.
  EXPECT_EQ(m.entries[0].max_threads, 256u);
  EXPECT_EQ(m.entries[1].param_bytes, (std::vector<unsigned>{4}));
  EXPECT_EQ(m.entries[1].max_threads, 1024u);
  EXPECT_EQ(m.entries[2].param_bytes, (std::vector<unsigned>{24, 4}));

  // In turn: no .version; a parameter list that runs into "{" and to the end of the text; a
  // parameter with no width type; a .version without a dot.
  for (const char* bad : {".target sm_52\n", ".version 8.0\n.target sm_52\n.entry x(\n{",
                          ".version 8.0\n.target sm_52\n.entry x(.param y)\n{}",
                          ".version 8\n.target sm_52\n"}) {
    EXPECT_FALSE(simcuda::parse_ptx(bad, m, error)) << bad;
  }
}

TEST(SimCudaModules, RefusedModules) {
  const std::string header = ".version 8.0\n.target sm_52\n.address_size 64\n";
  struct Case {
    const char* config;
    std::string ptx;
    cu::Result want;
    const char* log_text;
  } cases[] = {
      {"cc=6.1", header + ".entry og_fault(.param .u32 a) { ret; }", 0, ""},
      {"cc=6.1", ".version 8.0\n.target sm_70\n", 218, "sm_70"},
      {"max_ptx=7.8", header, 222, "Unsupported .version 8.0"},
      {"", header + ".entry og_fault(.param .u64 a) { ret; }", 218,
       "og_fault: parameters differ"},
      {"", header + ".entry og_smem(.param .u64 a, .param .u64 b, .param .u64 c, .param .u64 d, "
                    ".param .u64 e) { ret; }",
       218, "og_smem: parameters differ"},
      {"ptx_reject=sm_52", header, 218, "module sm_52 rejected"},
      {"", "not ptx at all", 218, "ptxas fatal"},
  };
  for (const auto& c : cases) {
    Driver d(c.config);
    char log[256] = {};
    int options[2] = {5, 6};
    void* values[2] = {log, reinterpret_cast<void*>(std::uintptr_t{sizeof log})};
    cu::Module m = nullptr;
    EXPECT_EQ(d.api.cuModuleLoadDataEx(&m, c.ptx.c_str(), 2, options, values), c.want)
        << c.config << " " << c.ptx;
    // The first case expects an empty log text, which every log contains. Each case also checks
    // that the log's last byte is still NUL after loading.
    EXPECT_NE(std::string(log).find(c.log_text), std::string::npos) << log;
    EXPECT_EQ(log[sizeof log - 1], '\0');
  }
}

TEST(SimCudaModules, FunctionLookup) {
  Driver d("hide=og_smscan");
  cu::Module m = nullptr;
  ASSERT_EQ(d.load_module(kSmallPtx, m), 0);
  cu::Function f = nullptr;
  EXPECT_EQ(d.api.cuModuleGetFunction(&f, m, "og_alu"), 0);
  // Both lookups give 500; og_smscan is also named in the hide key.
  EXPECT_EQ(d.api.cuModuleGetFunction(&f, m, "og_smscan"), 500);  // hidden
  EXPECT_EQ(d.api.cuModuleGetFunction(&f, m, "og_tex"), 500);     // not in the module
}

TEST(SimCudaLaunch, Checks) {
  Driver d("");
  cu::Function alu = d.function("og_alu");
  cu::DevicePtr p = d.alloc(64);
  void* params[3] = {&p, &p, &p};
  // More threads than .maxntid, 2-D grids, dynamic shared memory.
  EXPECT_EQ(d.api.cuLaunchKernel(alu, 1, 1, 1, 512, 1, 1, 0, nullptr, params, nullptr), 701);
  EXPECT_EQ(d.api.cuLaunchKernel(alu, 1, 2, 1, 128, 1, 1, 0, nullptr, params, nullptr), 1);
  EXPECT_EQ(d.api.cuLaunchKernel(alu, 1, 1, 1, 128, 1, 1, 16, nullptr, params, nullptr), 1);
  EXPECT_EQ(d.api.cuLaunchKernel(alu, 0, 1, 1, 128, 1, 1, 0, nullptr, params, nullptr), 1);
  EXPECT_EQ(d.api.cuLaunchKernel(alu, 1, 1, 1, 128, 1, 1, 0, nullptr, nullptr, nullptr), 1);
}

TEST(SimCudaMemory, RangesAndStickyErrors) {
  // This gives 1 MiB free memory, so after the 4096-byte allocation 1 << 20 - 4096 bytes remain
  // and a 1 MiB allocation fails with 2.
  Driver d("mem_free_mb=1");
  cu::DevicePtr p = d.alloc(4096);
  char buf[8192] = {};
  // 4090 + 6 ends exactly at the allocation's end; one byte more fails. Writing 1025 words is 4100
  // bytes, which is also past the end.
  EXPECT_EQ(d.api.cuMemcpyHtoD_v2(p + 4090, buf, 6), 0);
  EXPECT_EQ(d.api.cuMemcpyHtoD_v2(p + 4090, buf, 7), 1);
  EXPECT_EQ(d.api.cuMemcpyDtoH_v2(buf, p, 4097), 1);
  EXPECT_EQ(d.api.cuMemsetD32_v2(p, 7, 1025), 1);
  EXPECT_EQ(d.api.cuMemFree_v2(p + 4), 1);
  cu::DevicePtr big = 0;
  EXPECT_EQ(d.api.cuMemAlloc_v2(&big, 1 << 20), 2);  // more than is free
  std::size_t free_bytes = 0, total = 0;
  ASSERT_EQ(d.api.cuMemGetInfo_v2(&free_bytes, &total), 0);
  EXPECT_EQ(free_bytes, (1u << 20) - 4096);

  // A kernel that reads outside every allocation: the launch itself
  // succeeds, the synchronisation reports it, and it sticks.
  d.sim.set_emulation("og_alu", simcuda::Emulation{.item = slot_item});
  cu::Function alu = d.function("og_alu");
  // Address 16 lies in no allocation. The error shows only at synchronisation and then comes back
  // from every later call.
  cu::DevicePtr wild = 16;
  void* params[3] = {&wild, &p, &p};
  EXPECT_EQ(d.api.cuLaunchKernel(alu, 1, 1, 1, 128, 1, 1, 0, nullptr, params, nullptr), 0);
  EXPECT_EQ(d.api.cuCtxSynchronize(), 700);
  EXPECT_EQ(d.api.cuCtxSynchronize(), 700);
  EXPECT_EQ(d.api.cuMemcpyDtoH_v2(buf, p, 8), 700);
  EXPECT_EQ(d.api.cuLaunchKernel(alu, 1, 1, 1, 128, 1, 1, 0, nullptr, params, nullptr), 700);
}

TEST(SimCudaQueue, SlotsInRotatingRounds) {
  Driver d("sm_ids=0,1,2,3,6,7");
  d.sim.set_emulation("og_alu", simcuda::Emulation{.item = slot_item});
  cu::Function alu = d.function("og_alu");
  std::vector<std::uint64_t> out;
  std::vector<std::uint32_t> sms;
  // 12 blocks on 6 SMs, 12 items, 3 replicas.
  ASSERT_EQ(d.queue(alu, 12, 12, 3, -1, out, sms), 0);
  for (std::uint32_t item = 0; item < 12; ++item) {
    std::set<std::uint32_t> seen = {sms[item], sms[item + 12], sms[item + 24]};
    EXPECT_EQ(seen.size(), 3u) << item;
    EXPECT_EQ(out[item], item);
    EXPECT_EQ(out[item + 24], item);
  }
  EXPECT_EQ(std::set<std::uint32_t>(sms.begin(), sms.end()),
            (std::set<std::uint32_t>{0, 1, 2, 3, 6, 7}));
  // Only blocks on SM 6 take work.
  ASSERT_EQ(d.queue(alu, 24, 5, 3, 6, out, sms), 0);
  EXPECT_EQ(std::set<std::uint32_t>(sms.begin(), sms.end()), std::set<std::uint32_t>{6});
}

TEST(SimCudaFaults, PerSmInjection) {
  struct Case {
    const char* config;
    // Per launch: all GPU, then isolated on SM 2, then all GPU again.
    cu::Result want[3];
    bool corrupt_on_sm2;
  } cases[] = {
      {"fault=corrupt;fault_sm=2", {0, 0, 0}, true},
      {"fault=crash;fault_sm=2", {700, 700, 700}, false},
      {"fault=crash;fault_sm=2;fault_when=isolated", {0, 700, 700}, false},
      {"fault=crash;fault_sm=2;fault_when=after:2", {0, 0, 700}, false},
      {"fault=crash;fault_sm=2;fault_kernels=og_smem", {0, 0, 0}, false},
      {"fault=crash;fault_sm=9", {0, 0, 0}, false},
  };
  for (const auto& c : cases) {
    Driver d(c.config);
    d.sim.set_emulation("og_alu", simcuda::Emulation{.item = slot_item});
    cu::Function alu = d.function("og_alu");
    for (int launch = 0; launch < 3; ++launch) {
      std::vector<std::uint64_t> out;
      std::vector<std::uint32_t> sms;
      int only_sm = launch == 1 ? 2 : -1;
      EXPECT_EQ(d.queue(alu, 8, 8, 3, only_sm, out, sms), c.want[launch])
          << c.config << " launch " << launch;
      if (c.want[launch] != 0) continue;
      for (std::size_t s = 0; s < out.size(); ++s) {
        bool bad = out[s] != s % 8;
        EXPECT_EQ(bad, c.corrupt_on_sm2 && sms[s] == 2) << c.config << " slot " << s;
      }
    }
  }
}

// A driver death and a silent hang, as the runner's supervision sees them.
TEST(SimCudaFaults, AbortAndHang) {
  // The queue result is ignored, because the process is expected to die or hang.
  auto run = [](const char* config) {
    Driver d(config);
    d.sim.set_emulation("og_alu", simcuda::Emulation{.item = slot_item});
    std::vector<std::uint64_t> out;
    std::vector<std::uint32_t> sms;
    d.queue(d.function("og_alu"), 4, 4, 3, -1, out, sms);
  };
  EXPECT_EXIT(run("fault=abort;fault_sm=1"), testing::KilledBySignal(SIGABRT), "");

  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    run("fault=hang;fault_sm=1");
    _exit(0);
  }
  // If the child is still running after 300 ms, WNOHANG returns 0. The child is then killed and
  // reaped so that no zombie is left behind.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "the hang ended";
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
}

TEST(SimCudaMemory, PinnedReadBackFaults) {
  struct Case {
    const char* config;
    std::size_t first_copied;  // bytes before it keep their old value
    bool flipped;
  } cases[] = {{"", 0, false}, {"pcie=skip4k", 4096, false}, {"pcie=flip", 0, true}};
  for (const auto& c : cases) {
    Driver d(c.config);
    const std::size_t n = 16384;
    cu::DevicePtr src = d.alloc(n);
    // The source holds 0x5A in every byte and the pinned buffer starts zeroed, so a zero byte
    // afterwards marks a byte that was not copied. skip4k leaves the first 4096 bytes stale, and
    // flip changes exactly one byte.
    ASSERT_EQ(d.api.cuMemsetD32_v2(src, 0x5A5A5A5A, n / 4), 0);
    void* pinned = nullptr;
    ASSERT_EQ(d.api.cuMemHostAlloc(&pinned, n, 0), 0);
    std::memset(pinned, 0, n);
    ASSERT_EQ(d.api.cuMemcpyDtoH_v2(pinned, src, n), 0);
    auto* bytes = static_cast<unsigned char*>(pinned);
    std::size_t stale = 0, wrong = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (bytes[i] == 0) ++stale;
      else if (bytes[i] != 0x5A) ++wrong;
    }
    EXPECT_EQ(stale, c.first_copied) << c.config;
    EXPECT_EQ(wrong, c.flipped ? 1u : 0u) << c.config;
    // Copies into ordinary host memory are never disturbed.
    std::vector<unsigned char> plain(n);
    ASSERT_EQ(d.api.cuMemcpyDtoH_v2(plain.data(), src, n), 0);
    EXPECT_EQ(std::count(plain.begin(), plain.end(), 0x5A), static_cast<long>(n));
    EXPECT_EQ(d.api.cuMemFreeHost(pinned), 0);
  }
}

}  // namespace orvel::tester
