// Emulations of the work-queue kernels: og_alu, og_smem, og_tex, og_sgemm,
// og_tensor, og_gemm and og_gemm_async. The driver hands out the slots and
// stores the results; these only compute one item's block value.
//
// Operand sizes that make a kernel read outside its buffer (a matrix buffer
// too small for its offsets, an empty table) are an illegal address on the
// GPU and a pending 700 here.
#include <cstdint>

#include "tests/sim/cuda/emu.h"
#include "tests/sim/cuda/emu_kernels.h"

namespace simcuda {
namespace {

uint64_t alu(Launch& launch, const Ctl& ctl, uint32_t item) {
  return emu::alu_item(item, ctl.seed, launch.iters(ctl.iters));
}

uint64_t smem(Launch& launch, const Ctl& ctl, uint32_t item) {
  const uint32_t len = launch.arg_u32(4);
  if (len == 0) {
    launch.fail(700);
    return 0;
  }
  const uint32_t* table = launch.mem<const uint32_t>(launch.arg(3), len);
  if (!table) return 0;
  return emu::smem_item(item, ctl.seed, launch.iters(ctl.iters), table, len);
}

uint64_t tex(Launch& launch, const Ctl& ctl, uint32_t item) {
  const Texture* t = launch.texture(launch.arg(3));
  if (!t) return 0;
  if (t->width == 0 || t->height == 0 || t->pitch_bytes % sizeof(float) != 0) {
    launch.fail(700);
    return 0;
  }
  // The memory under the texture may have been freed since its creation.
  const float* texels =
      launch.mem<const float>(reinterpret_cast<uintptr_t>(t->texels), t->height * (t->pitch_bytes / sizeof(float)));
  if (!texels) return 0;
  emu::TexView view{texels, t->width, t->height, t->pitch_bytes / sizeof(float)};
  return emu::tex_item(item, ctl.seed, launch.iters(ctl.iters), view);
}

// The operands of a matrix kernel, or nullptr (and a pending error) when the
// kernel's offsets would leave the buffer.
template <typename T>
const T* matrix_operands(Launch& launch, uint64_t& n) {
  n = launch.arg(4);
  if (n <= emu::kMatrixSpan) {
    launch.fail(700);
    return nullptr;
  }
  return launch.mem<const T>(launch.arg(3), n);
}

uint64_t sgemm(Launch& launch, const Ctl& ctl, uint32_t item) {
  uint64_t n;
  const float* ops = matrix_operands<float>(launch, n);
  if (!ops) return 0;
  return emu::sgemm_item(item, ctl.seed, launch.iters(ctl.iters), ops, n);
}

uint64_t tensor(Launch& launch, const Ctl& ctl, uint32_t item) {
  const uint64_t n = launch.arg(4);
  if (n / 256 <= 64) {
    launch.fail(700);
    return 0;
  }
  const uint16_t* ops = launch.mem<const uint16_t>(launch.arg(3), n);
  if (!ops) return 0;
  return emu::tensor_item(item, ctl.seed, launch.iters(ctl.iters), ops, n);
}

uint64_t gemm(Launch& launch, const Ctl& ctl, uint32_t item) {
  uint64_t n;
  const uint16_t* ops = matrix_operands<uint16_t>(launch, n);
  if (!ops) return 0;
  return emu::gemm_item(item, ctl.seed, launch.iters(ctl.iters), ops, n);
}

}  // namespace
}  // namespace simcuda

SIM_CUDA_EMULATION(og_alu, (simcuda::Emulation{.item = simcuda::alu}));
SIM_CUDA_EMULATION(og_smem, (simcuda::Emulation{.item = simcuda::smem}));
SIM_CUDA_EMULATION(og_tex, (simcuda::Emulation{.item = simcuda::tex}));
SIM_CUDA_EMULATION(og_sgemm, (simcuda::Emulation{.item = simcuda::sgemm}));
SIM_CUDA_EMULATION(og_tensor, (simcuda::Emulation{.item = simcuda::tensor}));
SIM_CUDA_EMULATION(og_gemm, (simcuda::Emulation{.item = simcuda::gemm}));
SIM_CUDA_EMULATION(og_gemm_async, (simcuda::Emulation{.item = simcuda::gemm}));
