// Loads the CUDA driver through the worker's binding and, given a device
// number, sets up a GPU context on it; prints what happened. Tests run it
// with LD_LIBRARY_PATH on a simulator variant, one process per variant.
//   orvel_cuda_probe            -> "load ok" | "load failed: <text>"
//   orvel_cuda_probe <device>   -> then "setup ok" | "setup failed: <text>",
//                                  and "kernels <name> <name> ..." on success
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tester/worker/gpu_context.h"

// A program of its own: the tester's names are used unqualified.
using namespace orvel;
using namespace orvel::tester;

int main(int argc, char** argv) {
  GpuContext gpu;
  std::string error;
  if (!gpu.api.load(error)) {
    std::printf("load failed: %s\n", error.c_str());
    return 0;
  }
  std::printf("load ok\n");
  if (argc < 2) return 0;
  if (!gpu.setup(std::atoi(argv[1]))) {
    std::printf("setup failed: %s\n", gpu.last_error.c_str());
    return 0;
  }
  std::printf("setup ok\nkernels");
  for (const KernelInfo& k : kernel_table())
    if (gpu.has_kernel(k.kernel)) std::printf(" %s", k.name);
  std::printf("\ntexture %s\n", gpu.api.cuTexObjectCreate ? "yes" : "no");
  return 0;
}
