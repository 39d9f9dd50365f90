/*
 * Drives the worker's GPU through the loaded driver table. setup creates a context on one device
 * and resolves the og_ kernels from PTX modules chosen by compute capability; every later method
 * looks kernels up by name in the kernels map. A work-queue test calls alloc_buffers to get its
 * control, result, SM-id and operand memory, then run_queue. run_queue checks the fit with
 * queue_fits, clears the outputs, uploads a Ctl block, launches, synchronises and reads every slot
 * back. Failing driver calls go through check, which leaves their text in last_error; scan_sms
 * separately records which SM ids exist.
 */
#include "tester/worker/gpu_context.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>

#include "common/json/json_writer.h"
#include "tester/worker/kernels/og_common.h"
#include "tester/worker/line_protocol.h"
#include "tester/worker/ptx_modules.h"

namespace orvel::tester {

namespace {

// Block size of every work-queue launch and of the og_fill launches; occupancy asks the driver
// about blocks of this size too.
constexpr std::uint32_t kThreads = 256;
constexpr std::uint64_t kMiB = 1ull << 20;
// 256 MiB, the size of the texture, og_smem and og_tensor operand buffers; a 4096 x 4096 image of
// float4 texels at a 65536-byte pitch spans exactly this.
constexpr std::uint64_t kOperandBytes = 256 * kMiB;
constexpr std::uint64_t kOperandWords = kOperandBytes / 4;  // 67108864
constexpr std::size_t kJitLogBytes = 8192;
// The gemm kernels take a 4096 x 4096 B matrix (and 256 elements more) at a
// random offset; the tensor kernel 64 tiles of 256 halves.
constexpr std::uint64_t kGemmOperandSpan = 4096ull * 4096 + 256;
// queue_fits asks for more than kTensorSpareTiles whole tiles of this many halves.
constexpr std::uint64_t kTensorTileHalves = 256;
constexpr std::uint64_t kTensorSpareTiles = 64;

// The sm_52 module must provide each of these; setup fails if any lookup fails.
const char* const kBaseKernels[] = {
    "og_smscan", "og_fault",     "og_alu",        "og_smem",       "og_mem_write",
    "og_mem_check", "og_perf_fp32", "og_perf_fp64", "og_perf_int32", "og_perf_copy",
    "og_fill",   "og_sgemm",     "og_tex"};

// A prefix test, since rfind from position 0 can only match at the start: og_gemm and
// og_gemm_async match, and so does og_sgemm by name.
bool is_gemm(const std::string& kernel) {
  return kernel == "og_sgemm" || kernel.rfind("og_gemm", 0) == 0;
}

// One half-precision value with magnitude in [0.25, 1): sign from bit 0,
// exponent field 13 + bit 1, mantissa from bits 2 to 11.
std::uint16_t operand_half(std::uint32_t bits) {
  // Worked example: bits = 0 gives exponent field 13 and mantissa 0, i.e. +0.25; bits = 3 gives
  // sign 1 and exponent field 14, i.e. -0.5.
  return static_cast<std::uint16_t>(((bits & 1u) << 15) | ((13u + ((bits >> 1) & 1u)) << 10) |
                                    ((bits >> 2) & 0x3FFu));
}

}  // namespace

std::uint64_t gemm_buffer_bytes(std::uint64_t free_bytes) {
  // Dividing before multiplying keeps huge inputs from overflowing. With 1000 MiB free: 600 MiB,
  // within the limits, cut to 576 MiB; with 300 MiB free: 180 MiB, raised to 512 MiB.
  std::uint64_t size = free_bytes / 10 * 6;
  size = std::min<std::uint64_t>(size, 14 * 1024 * kMiB);
  size = std::max<std::uint64_t>(size, 512 * kMiB);
  return size / (64 * kMiB) * (64 * kMiB);
}

bool GpuContext::check(cu::Result result, const std::string& what) {
  if (result == cu::kSuccess) return true;
  // The result is kept only for failures, so last_error describes the most recent failing call.
  last_error = what + ": " + cuda_error_text(api, result);
  return false;
}

bool GpuContext::setup(int device) {
  int count = 0;
  if (!check(api.cuDeviceGetCount(&count), "device count")) return false;
  if (device < 0 || device >= count) {
    last_error = "no CUDA device " + std::to_string(device);
    return false;
  }
  cu::Device dev = 0;
  // These attribute calls are not checked, so a failed query leaves the field at 0; sm_count_or_1
  // covers a zero SM count.
  api.cuDeviceGet(&dev, device);
  api.cuDeviceGetAttribute(&sm_count, cu::kAttrMultiprocessorCount, dev);
  api.cuDeviceGetAttribute(&cc_major, cu::kAttrComputeCapabilityMajor, dev);
  api.cuDeviceGetAttribute(&cc_minor, cu::kAttrComputeCapabilityMinor, dev);
  // cuCtxCreate also makes the new context current on the calling thread, which every later call
  // in this class depends on.
  if (!check(api.cuCtxCreate_v2(&context, cu::kCtxMapHost, dev), "create context")) return false;

  auto log = std::make_unique<char[]>(kJitLogBytes);
  std::memset(log.get(), 0, kJitLogBytes);
  int options[2] = {cu::kJitErrorLogBuffer, cu::kJitErrorLogBufferSizeBytes};
  // JIT option values are passed in pointer-sized slots, so the buffer size goes by value inside
  // the void*.
  void* values[2] = {log.get(), reinterpret_cast<void*>(static_cast<std::uintptr_t>(kJitLogBytes))};
  cu::Module base = nullptr;
  if (api.cuModuleLoadDataEx(&base, kPtxSm52, 2, options, values) != cu::kSuccess) {
    log[kJitLogBytes - 1] = '\0';  // a driver may fill the whole buffer
    last_error = std::string("PTX load failed (driver too old?): ") + log.get();
    return false;
  }
  for (const char* name : kBaseKernels) {
    cu::Function fn = nullptr;
    if (!check(api.cuModuleGetFunction(&fn, base, name), name)) return false;
    kernels[name] = fn;
  }
  // Newer modules only add kernels that need newer hardware; their failures
  // leave those kernels absent and the tests that need them unsupported.
  auto add_from = [&](const char* ptx, std::initializer_list<const char*> names) {
    cu::Module m = nullptr;
    if (api.cuModuleLoadDataEx(&m, ptx, 0, nullptr, nullptr) != cu::kSuccess) return;
    for (const char* name : names) {
      cu::Function fn = nullptr;
      if (api.cuModuleGetFunction(&fn, m, name) == cu::kSuccess) kernels[name] = fn;
    }
  };
  // cc_major > 6 means compute capability 7.0 or later; cc_major > 7 means 8.0 or later.
  if (cc_major > 6) add_from(kPtxSm70, {"og_tensor", "og_perf_tensor", "og_gemm"});
  if (cc_major > 7) add_from(kPtxSm80, {"og_gemm_async"});
  return true;
}

// Falls back to 1 when the kernel is absent, the query fails or it reports 0, so launch grids
// never end up empty.
std::uint32_t GpuContext::occupancy(const std::string& kernel) {
  auto it = kernels.find(kernel);
  if (it == kernels.end()) return 1;
  int blocks = 0;
  if (api.cuOccupancyMaxActiveBlocksPerMultiprocessor(&blocks, it->second,
                                                       static_cast<int>(kThreads),
                                                       0) != cu::kSuccess ||
      blocks <= 0)
    return 1;
  return static_cast<std::uint32_t>(blocks);
}

bool GpuContext::launch(const std::string& kernel, std::uint32_t blocks, std::uint32_t threads,
                        void** params) {
  auto it = kernels.find(kernel);
  if (it == kernels.end()) {
    last_error = kernel + ": kernel not loaded";
    return false;
  }
  // The launch is asynchronous: an error raised by the kernel itself shows only at the next
  // synchronisation, which is why callers synchronise and check again.
  return check(api.cuLaunchKernel(it->second, blocks, 1, 1, threads, 1, 1, 0, nullptr, params,
                                  nullptr),
               kernel);
}

bool GpuContext::queue_fits(const TestBuffers& b, const std::string& kernel, std::uint32_t items,
                            std::uint32_t replicas) {
  // Multiplied in 64 bits so a large items x replicas cannot wrap before the comparison; for
  // example, 256 x 80 = 20480 fits 80 SMs x 256 slots exactly.
  std::uint64_t total = static_cast<std::uint64_t>(items) * replicas;
  if (total > b.slots) {
    last_error = kernel + ": " + std::to_string(total) + " slots do not fit the " +
                 std::to_string(b.slots) + " of the buffers";
    return false;
  }
  bool operands_ok = true;
  // Gemm kernels need room for the 4096 x 4096 span plus 256 at their random offset, og_tensor
  // more than 64 whole tiles, og_smem a non-empty table and og_tex a texture object; other kernels
  // have no operand requirement.
  if (kernel == "og_sgemm" || kernel == "og_gemm" || kernel == "og_gemm_async")
    operands_ok = b.operand_count > kGemmOperandSpan;
  else if (kernel == "og_tensor")
    operands_ok = b.operand_count / kTensorTileHalves > kTensorSpareTiles;
  else if (kernel == "og_smem")
    operands_ok = b.operand_count > 0;
  else if (kernel == "og_tex")
    operands_ok = b.tex != 0;
  if (!operands_ok) {
    last_error = kernel + ": operand buffer too small (" + std::to_string(b.operand_count) +
                 " elements)";
    return false;
  }
  return true;
}

bool GpuContext::run_queue(TestBuffers& b, const std::string& kernel, std::uint32_t items,
                           std::uint32_t replicas, int only_sm, std::uint32_t seed,
                           std::uint32_t iters, std::vector<std::uint64_t>& results,
                           std::vector<std::uint32_t>& result_sms, double& milliseconds) {
  if (!queue_fits(b, kernel, items, replicas)) return false;
  // Cannot wrap in 32 bits here, since queue_fits just proved total <= slots.
  std::uint32_t total = items * replicas;
  // Slots that no block takes (an isolated launch whose SM got no blocks)
  // must not keep an earlier launch's values: those would count as tested
  // and clean. kNoSm marks them; 0 would read as SM 0.
  if (total > 0) {
    // cuMemsetD32 counts 32-bit words and each out slot is a u64, hence total * 2.
    if (!check(api.cuMemsetD32_v2(b.out, 0, static_cast<std::size_t>(total) * 2), kernel) ||
        !check(api.cuMemsetD32_v2(b.smids, kNoSm, total), kernel))
      return false;
  }
  // Rewritten before every launch, so nothing in the control block carries over from the previous
  // run.
  Ctl ctl{0, total, items, only_sm, seed, iters, {0, 0}};
  if (!check(api.cuMemcpyHtoD_v2(b.ctl, &ctl, sizeof ctl), kernel)) return false;

  // For example, 2 blocks per SM on 80 SMs give 160 blocks, doubled to 320 when only_sm selects
  // one SM.
  std::uint32_t blocks = occupancy(kernel) * sm_count_or_1();
  if (only_sm >= 0) blocks *= 2;

  // og_smem receives its length as u32, clamped to UINT32_MAX; the other operand kernels get the
  // full u64 count.
  std::uint32_t count32 = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(b.operand_count, UINT32_MAX));
  std::uint64_t count64 = b.operand_count;
  // Arguments 0 to 2 are common to all queue kernels; slots 3 and 4 depend on the kernel, and
  // og_alu takes nothing after smids.
  void* params[5] = {&b.ctl, &b.out, &b.smids, nullptr, nullptr};
  if (kernel == "og_tex") {
    params[3] = &b.tex;
  } else if (kernel == "og_smem") {
    params[3] = &b.operands;
    params[4] = &count32;
  } else if (kernel != "og_alu") {
    params[3] = &b.operands;
    params[4] = &count64;
  }

  // Host-side wall time of launch plus synchronisation, so it includes launch overhead.
  auto start = std::chrono::steady_clock::now();
  if (!launch(kernel, blocks, kThreads, params)) return false;
  if (!check(api.cuCtxSynchronize(), kernel)) return false;
  milliseconds =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();

  // The vectors are resized even for zero slots, so callers always get exactly total entries.
  results.assign(total, 0);
  result_sms.assign(total, kNoSm);
  if (total == 0) return true;
  // A failed read-back would leave stale values to be voted on and blamed on
  // SMs: it fails the launch like a failed synchronisation.
  return check(api.cuMemcpyDtoH_v2(results.data(), b.out, total * sizeof(std::uint64_t)),
               kernel) &&
         check(api.cuMemcpyDtoH_v2(result_sms.data(), b.smids, total * sizeof(std::uint32_t)),
               kernel);
}

bool GpuContext::alloc_buffers(TestBuffers& b, const std::string& kernel) {
  const std::uint32_t sms = sm_count_or_1();
  // For example, 80 SMs give 20480 slots: 160 KiB of results and 80 KiB of SM ids.
  b.slots = sms * kThreads;
  if (!check(api.cuMemAlloc_v2(&b.ctl, sizeof(Ctl)), "alloc") ||
      !check(api.cuMemAlloc_v2(&b.out, b.slots * sizeof(std::uint64_t)), "alloc") ||
      !check(api.cuMemAlloc_v2(&b.smids, b.slots * sizeof(std::uint32_t)), "alloc"))
    return false;
  if (kernel == "og_alu") return true;

  // og_fill runs on 8 blocks per SM and is synchronised, so the operands are complete before
  // alloc_buffers returns.
  auto fill = [&](std::uint64_t words, std::uint32_t seed, std::uint32_t mode) {
    void* params[4] = {&b.operands, &words, &seed, &mode};
    return launch("og_fill", sms * 8, kThreads, params) &&
           check(api.cuCtxSynchronize(), "fill");
  };

  if (kernel == "og_tex") {
    // The driver table may lack this entry point; the test is refused instead of calling through a
    // null pointer.
    if (api.cuTexObjectCreate == nullptr) {
      last_error = "driver without texture objects";
      return false;
    }
    if (!check(api.cuMemAlloc_v2(&b.operands, kOperandBytes), "alloc texture")) return false;
    if (!fill(kOperandWords, 32343, 1)) return false;
    cu::ResourceDesc res{};
    res.res_type = cu::kResourceTypePitch2D;
    res.res.pitch2d.dev_ptr = b.operands;
    res.res.pitch2d.format = cu::kArrayFormatFloat;
    res.res.pitch2d.num_channels = 4;
    res.res.pitch2d.width = 4096;
    res.res.pitch2d.height = 4096;
    // 4096 texels of four 4-byte floats are 65536 bytes, so rows are packed with no padding.
    res.res.pitch2d.pitch_bytes = 65536;
    cu::TextureDesc desc{};
    desc.address_mode[0] = desc.address_mode[1] = desc.address_mode[2] = cu::kAddressModeWrap;
    desc.filter_mode = cu::kFilterModeLinear;
    desc.flags = cu::kTextureFlagNormalizedCoordinates;
    return check(api.cuTexObjectCreate(&b.tex, &res, &desc, nullptr), "texture object");
  }

  if (is_gemm(kernel)) {
    std::size_t free_bytes = 0, total_bytes = 0;
    // Not checked: if the query fails, free_bytes stays 0 and the size becomes the 512 MiB floor.
    api.cuMemGetInfo_v2(&free_bytes, &total_bytes);
    std::uint64_t size = gemm_buffer_bytes(free_bytes);
    // Halves on each failure; a try at or below 512 MiB that fails ends the attempt, so after 576
    // MiB fails, 288 MiB is tried last.
    while (api.cuMemAlloc_v2(&b.operands, size) != cu::kSuccess) {
      if (size <= 512 * kMiB) {
        last_error = "not enough free video memory";
        return false;
      }
      size /= 2;
    }
    bool single = kernel == "og_sgemm";
    if (!fill(size / 4, 0x5eed1234u, single ? 1 : 0)) return false;
    // The fill writes size / 4 words either way; the count is in elements: 4-byte floats for
    // og_sgemm, 2-byte halves otherwise.
    b.operand_count = single ? size / 4 : size / 2;
    JsonWriter w;
    w.begin_object().kv("ev", "gemm_info").kv("buffer_mb", static_cast<unsigned long long>(size / kMiB)).end();
    emit_line(w.str());
    return true;
  }

  // og_smem and og_tensor: a fixed table of xorshift64 words.
  if (!check(api.cuMemAlloc_v2(&b.operands, kOperandBytes), "alloc operands")) return false;
  // nothrow new turns a failed 256 MiB host allocation into an error line instead of an exception.
  std::unique_ptr<std::uint32_t[]> table(new (std::nothrow) std::uint32_t[kOperandWords]);
  if (!table) {
    last_error = "not enough host memory";
    return false;
  }
  bool halves = kernel == "og_tensor";
  // A fixed seed gives every run the same table, with xorshift64 shifts 13, 7 and 17.
  std::uint64_t x = 0x243f6a8885a308d3ull;
  for (std::uint64_t i = 0; i < kOperandWords; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    if (halves) {
      std::uint32_t lo = operand_half(static_cast<std::uint32_t>(x));
      // The two halves come from bits 0 to 11 and 20 to 31 of the state, so they use different
      // bits.
      std::uint32_t hi = operand_half(static_cast<std::uint32_t>(x >> 20));
      table[i] = lo | (hi << 16);
    } else {
      table[i] = static_cast<std::uint32_t>(x);
    }
  }
  api.cuMemcpyHtoD_v2(b.operands, table.get(), kOperandBytes);
  // Two halves per word: 134217728 elements for og_tensor, 67108864 words otherwise.
  b.operand_count = halves ? kOperandWords * 2 : kOperandWords;
  return true;
}

bool GpuContext::scan_sms() {
  // For example, 80 SMs give 5120 blocks of 32 threads and a 20 KiB buffer.
  const std::uint32_t blocks = sm_count_or_1() * 64;
  cu::DevicePtr buffer = 0;
  if (!check(api.cuMemAlloc_v2(&buffer, blocks * sizeof(std::uint32_t)), "alloc")) return false;
  // Each block spins long enough that the scheduler spreads the blocks over
  // every SM before the first ones finish.
  std::uint32_t cycles = 20000;
  void* params[2] = {&buffer, &cycles};
  if (!launch("og_smscan", blocks, 32, params)) return false;
  if (!check(api.cuCtxSynchronize(), "SM scan")) return false;
  std::vector<std::uint32_t> ids(blocks);
  // A failed read-back would list SMs that were never seen.
  if (!check(api.cuMemcpyDtoH_v2(ids.data(), buffer, blocks * sizeof(std::uint32_t)), "SM scan"))
    return false;
  api.cuMemFree_v2(buffer);
  // Sorting and then dropping adjacent duplicates leaves one entry per SM; for example {3, 1, 3,
  // 0} becomes {0, 1, 3}.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  sm_ids.assign(ids.begin(), ids.end());
  return true;
}

}  // namespace orvel::tester
