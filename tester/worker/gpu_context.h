// The GPU side of one worker process: the driver table, one context on the
// chosen device, the og_ kernels, and the operations through which every GPU
// test launches work. Used by the main thread only. Nothing is released: the
// worker ends with the process.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tester/worker/cuda_api.h"
#include "tester/worker/gpu_kernels.h"

namespace orvel::tester {

// Device memory of one work-queue test.
struct TestBuffers {
  cu::TexObject tex = 0;      // og_tex only
  cu::DevicePtr ctl = 0;      // the 32-byte Ctl block
  cu::DevicePtr out = 0;      // one u64 result per slot
  cu::DevicePtr smids = 0;    // one u32 SM id per slot
  cu::DevicePtr operands = 0; // the kernel's operand table, or 0
  std::uint64_t operand_count = 0;  // elements; their type depends on the kernel
  std::uint64_t operand_bytes = 0;  // size of the operand allocation
  std::uint32_t slots = 0;    // max(sm_count, 1) * 256
};

// Size of the operand buffer of the gemm kernels for `free_bytes` of free
// video memory: six tenths of it, within 512 MiB and 14 GiB, cut down to a
// multiple of 64 MiB.
std::uint64_t gemm_buffer_bytes(std::uint64_t free_bytes);

// The SM id that marks a slot no block processed; never a real SM id.
constexpr std::uint32_t kNoSm = 0xFFFFFFFFu;

class GpuContext {
 public:
  CudaApi api;
  cu::Context context = nullptr;
  std::array<cu::Function, kKernelCount> functions{};  // null: not loaded
  int sm_count = 0;          // device attribute 16
  int cc_major = 0;          // compute capability (attributes 75 and 76)
  int cc_minor = 0;
  std::vector<int> sm_ids;   // sorted distinct ids seen by the SM scan; empty before it
  std::string last_error;    // the text of the last failure

  // Opens `device` on the loaded driver (api.load must have succeeded):
  // context, modules by compute capability, kernels. False with last_error
  // set is a set-up failure.
  bool setup(int device);

  // true for result 0; otherwise last_error = what + ": " + the driver text.
  bool check(cu::Result result, const std::string& what);
  // Active blocks of 256 threads per multiprocessor; 1 when unknown.
  std::uint32_t occupancy(Kernel kernel);
  // One 1-D launch on the default stream; params point at the argument
  // values in the kernel's order.
  bool launch(Kernel kernel, std::uint32_t blocks, std::uint32_t threads, void** params);
  // A launch followed by a synchronisation; a failure of either names `what`
  // (the launch itself names the kernel).
  bool launch_and_wait(Kernel kernel, std::uint32_t blocks, std::uint32_t threads, void** params,
                       const std::string& what);

  // Whether a work-queue launch of items x replicas fits `buffers` (slots and
  // the operand offsets the kernel computes). False with last_error set; a
  // caller reports that as a buffer failure, not as a GPU fault.
  bool queue_fits(const TestBuffers& buffers, Kernel kernel, std::uint32_t items,
                  std::uint32_t replicas);
  // One launch of a work-queue kernel: items x replicas slots, the results
  // and SM ids of every slot, and the launch time in milliseconds. False
  // when a driver call failed (last_error names the kernel).
  bool run_queue(TestBuffers& buffers, Kernel kernel, std::uint32_t items, std::uint32_t replicas,
                 int only_sm, std::uint32_t seed, std::uint32_t iters,
                 std::vector<std::uint64_t>& results, std::vector<std::uint32_t>& result_sms,
                 double& milliseconds);
  // Allocates and prepares the buffers of a work-queue kernel, operands
  // filled and operand_bytes set.
  bool alloc_buffers(TestBuffers& buffers, Kernel kernel);
  // Lists the SM ids that exist: og_smscan on 64 blocks per SM, each block
  // recording where it ran. Replaces sm_ids with the sorted distinct ids.
  bool scan_sms();

  bool has_kernel(Kernel kernel) const { return function(kernel) != nullptr; }
  cu::Function function(Kernel kernel) const { return functions[static_cast<std::size_t>(kernel)]; }
  std::uint32_t sm_count_or_1() const { return sm_count > 0 ? static_cast<std::uint32_t>(sm_count) : 1; }
};

}  // namespace orvel::tester
