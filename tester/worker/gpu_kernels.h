// The og_ kernels the worker loads: which PTX module holds each one and, for
// the work-queue kernels, what they take after their ctl, out and smids
// arguments. The kernel's name is text only where the driver looks it up and
// where a line or an error names it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace orvel::tester {

// In the order the modules list them; the first 13 are the sm_52 module's.
enum class Kernel : std::uint8_t {
  kSmscan,
  kFault,
  kAlu,
  kSmem,
  kMemWrite,
  kMemCheck,
  kPerfFp32,
  kPerfFp64,
  kPerfInt32,
  kPerfCopy,
  kFill,
  kSgemm,
  kTex,
  kTensor,
  kPerfTensor,
  kGemm,
  kGemmAsync,
};
inline constexpr std::size_t kKernelCount = 17;

// What a work-queue kernel reads besides its queue, which fixes both how its
// buffers are prepared and which arguments follow ctl, out and smids.
enum class Operands : std::uint8_t {
  kNotQueued,   // not a work-queue kernel
  kNone,        // nothing more
  kTexture,     // a texture object (u64) over a filled 4096 x 4096 float4 image
  kWordTable,   // a fixed table of xorshift64 words and its length as u32
  kHalfTable,   // the same table as half-precision pairs, length as u64
  kGemmFloats,  // a filled gemm buffer of floats, length as u64
  kGemmHalves,  // a filled gemm buffer of halves, length as u64
};

// The gemm kernels' operands: one large filled buffer, sized by free memory.
inline bool is_gemm_buffer(Operands operands) {
  return operands == Operands::kGemmFloats || operands == Operands::kGemmHalves;
}

struct KernelInfo {
  Kernel kernel;
  const char* name;
  int module;  // 52, 70 or 80: the compute capability its PTX module targets
  Operands operands;
};

// The row of `kernel`.
const KernelInfo& kernel_info(Kernel kernel);
inline const char* kernel_name(Kernel kernel) { return kernel_info(kernel).name; }
// Every row, in enumeration order.
std::span<const KernelInfo> kernel_table();

}  // namespace orvel::tester
