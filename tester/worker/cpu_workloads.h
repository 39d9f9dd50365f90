// The two deterministic CPU workloads. A core that computes correctly returns
// exactly the same hash for the same (seed, reps) on every machine and build;
// one wrong bit anywhere in the state changes it. Both are free of shared
// state and safe to run on many threads at once.
//
// The source file is compiled with floating-point contraction off: every
// multiply and add is rounded on its own except the explicit fused
// multiply-adds, which is what makes the hashes portable.
#pragma once

#include <cstdint>
#include <string_view>

namespace orvel::tester {

// Scalar double/float arithmetic (fma, sqrt, division, sine) and 64-bit
// integer multiply, rotate and divide.
uint64_t cpu_mix_work(uint64_t seed, uint32_t reps);

// A 192x192 single-precision matrix product followed by a GELU with tanh.
uint64_t cpu_gemm_work(uint64_t seed, uint32_t reps);

enum class CpuWorkload : uint8_t { kMix, kGemm };
// "mix" or "gemm", as the lines name the workload.
std::string_view workload_name(CpuWorkload workload);
uint64_t cpu_work(CpuWorkload workload, uint64_t seed, uint32_t reps);

}  // namespace orvel::tester
