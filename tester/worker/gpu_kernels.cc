/*
 * Holds one constant row per Kernel value, with the name for the driver lookup, the target module
 * and the operand kind. Two compile-time checks keep the table aligned with the enumeration, so
 * kernel_info can index it directly.
 */
#include "tester/worker/gpu_kernels.h"

namespace orvel::tester {

namespace {

// Rows with module 52 are the 13 kernels of the base module; rows with 70 and 80 come from modules
// loaded only on newer hardware.
constexpr KernelInfo kKernels[] = {
    {Kernel::kSmscan, "og_smscan", 52, Operands::kNotQueued},
    {Kernel::kFault, "og_fault", 52, Operands::kNotQueued},
    {Kernel::kAlu, "og_alu", 52, Operands::kNone},
    {Kernel::kSmem, "og_smem", 52, Operands::kWordTable},
    {Kernel::kMemWrite, "og_mem_write", 52, Operands::kNotQueued},
    {Kernel::kMemCheck, "og_mem_check", 52, Operands::kNotQueued},
    {Kernel::kPerfFp32, "og_perf_fp32", 52, Operands::kNotQueued},
    {Kernel::kPerfFp64, "og_perf_fp64", 52, Operands::kNotQueued},
    {Kernel::kPerfInt32, "og_perf_int32", 52, Operands::kNotQueued},
    {Kernel::kPerfCopy, "og_perf_copy", 52, Operands::kNotQueued},
    {Kernel::kFill, "og_fill", 52, Operands::kNotQueued},
    {Kernel::kSgemm, "og_sgemm", 52, Operands::kGemmFloats},
    {Kernel::kTex, "og_tex", 52, Operands::kTexture},
    {Kernel::kTensor, "og_tensor", 70, Operands::kHalfTable},
    {Kernel::kPerfTensor, "og_perf_tensor", 70, Operands::kNotQueued},
    {Kernel::kGemm, "og_gemm", 70, Operands::kGemmHalves},
    {Kernel::kGemmAsync, "og_gemm_async", 80, Operands::kGemmHalves},
};
// Breaks the build when an enumerator has no row or a row has no enumerator.
static_assert(sizeof kKernels / sizeof kKernels[0] == kKernelCount);

// Evaluated at compile time: row i must describe the Kernel whose value is i.
constexpr bool rows_in_order() {
  for (std::size_t i = 0; i < kKernelCount; ++i)
    if (static_cast<std::size_t>(kKernels[i].kernel) != i) return false;
  return true;
}
static_assert(rows_in_order(), "row i describes kernel i");

}  // namespace

// Direct indexing by the enumeration value is valid for every enumerator because the asserts above
// hold.
const KernelInfo& kernel_info(Kernel kernel) { return kKernels[static_cast<std::size_t>(kernel)]; }
std::span<const KernelInfo> kernel_table() { return kKernels; }

}  // namespace orvel::tester
