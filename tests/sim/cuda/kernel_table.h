// The parameter lists of the og_ kernels as the simulated driver expects them
// in a loaded module and decodes them at a launch. Also compiled into the
// test binary, so tests can check the committed PTX modules against it.
#pragma once

#include <string_view>
#include <vector>

namespace simcuda {

// A parameter's PTX type: .u32, or .u64 for a 64-bit value or device address.
enum class Param : unsigned char { U32, U64, Ptr };

inline unsigned param_bytes(Param p) { return p == Param::U32 ? 4 : 8; }

struct KernelSignature {
  const char* name;
  std::vector<Param> params;
  bool work_queue;  // Ctl*, out*, smids* first; slots handed out by the driver
  int first_target; // lowest module target that carries it: 52, 70 or 80
};

const std::vector<KernelSignature>& kernel_signatures();
const KernelSignature* find_signature(std::string_view name);

}  // namespace simcuda
