/*
 * Holds the fixed list of og_ kernel signatures: each kernel's name, the parameter types in order,
 * whether it is a work-queue kernel, and the lowest module target that carries it. find_signature
 * looks entries up by name in that list.
 */
#include "tests/sim/cuda/kernel_table.h"

namespace simcuda {

const std::vector<KernelSignature>& kernel_signatures() {
  using P = Param;
  // Built on the first call and kept for the rest of the program, so the returned reference and
  // the pointers find_signature hands out stay valid.
  static const std::vector<KernelSignature> table = {
      {"og_smscan", {P::Ptr, P::U32}, false, 52},
      {"og_fault", {P::U32}, false, 52},
      {"og_alu", {P::Ptr, P::Ptr, P::Ptr}, true, 52},
      {"og_smem", {P::Ptr, P::Ptr, P::Ptr, P::Ptr, P::U32}, true, 52},
      {"og_mem_write", {P::Ptr, P::U64, P::U64, P::U32, P::U32, P::U32}, false, 52},
      {"og_mem_check",
       {P::Ptr, P::U64, P::U64, P::U32, P::U32, P::U32, P::U32, P::Ptr, P::Ptr, P::U32, P::Ptr},
       false, 52},
      {"og_perf_fp32", {P::Ptr, P::U32}, false, 52},
      {"og_perf_fp64", {P::Ptr, P::U32}, false, 52},
      {"og_perf_int32", {P::Ptr, P::U32}, false, 52},
      {"og_perf_copy", {P::Ptr, P::Ptr, P::U64}, false, 52},
      {"og_fill", {P::Ptr, P::U64, P::U32, P::U32}, false, 52},
      {"og_sgemm", {P::Ptr, P::Ptr, P::Ptr, P::Ptr, P::U64}, true, 52},
      {"og_tex", {P::Ptr, P::Ptr, P::Ptr, P::U64}, true, 52},
      {"og_tensor", {P::Ptr, P::Ptr, P::Ptr, P::Ptr, P::U64}, true, 70},
      {"og_gemm", {P::Ptr, P::Ptr, P::Ptr, P::Ptr, P::U64}, true, 70},
      {"og_perf_tensor", {P::Ptr, P::U32}, false, 70},
      {"og_gemm_async", {P::Ptr, P::Ptr, P::Ptr, P::Ptr, P::U64}, true, 80},
  };
  return table;
}

const KernelSignature* find_signature(std::string_view name) {
  // Linear scan by exact name; if two entries shared a name, the first would win.
  for (const auto& k : kernel_signatures())
    if (name == k.name) return &k;
  // An unknown name gives nullptr, which callers have to check.
  return nullptr;
}

}  // namespace simcuda
