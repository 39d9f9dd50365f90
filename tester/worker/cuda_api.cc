/*
 * Fills CudaApi's function table from the NVIDIA driver loaded at run time and turns driver result
 * codes into text. load opens the library, binds entry points by symbol name, insists on the
 * required ones and only then calls cuInit. cuda_error_text falls back to a numeric message when
 * the driver offers no text for a code.
 */
#include "tester/worker/cuda_api.h"

namespace orvel::tester {

namespace {

// Loading by soname only: the unversioned name can resolve to the toolkit's
// stub library, whose cuInit always fails.
constexpr const char* kDriverSoname = "libcuda.so.1";

// Writes the looked-up pointer into `slot` even when it is null, so a missing symbol leaves the
// entry null; returns whether it was found.
template <typename Fn>
bool bind(DynLibHandle lib, Fn& slot, const char* name) {
  slot = dynlib_function<Fn>(lib, name);
  return slot != nullptr;
}

}  // namespace

bool CudaApi::load(std::string& error) {
  // The handle stays stored on every later failure path; load never closes it.
  library = dynlib_open(kDriverSoname);
  if (library == nullptr) {
    error = "NVIDIA driver (CUDA) not found";
    return false;
  }
  // Entries 1 to 22 stop at the first missing one; the rest are always tried.
  bool ok = bind(library, cuInit, "cuInit") &&
            bind(library, cuDriverGetVersion, "cuDriverGetVersion") &&
            bind(library, cuDeviceGetCount, "cuDeviceGetCount") &&
            bind(library, cuDeviceGet, "cuDeviceGet") &&
            bind(library, cuDeviceGetName, "cuDeviceGetName") &&
            bind(library, cuDeviceGetAttribute, "cuDeviceGetAttribute") &&
            bind(library, cuDeviceTotalMem_v2, "cuDeviceTotalMem_v2") &&
            bind(library, cuCtxCreate_v2, "cuCtxCreate_v2") &&
            bind(library, cuCtxDestroy_v2, "cuCtxDestroy_v2") &&
            bind(library, cuCtxSynchronize, "cuCtxSynchronize") &&
            bind(library, cuModuleLoadDataEx, "cuModuleLoadDataEx") &&
            bind(library, cuModuleGetFunction, "cuModuleGetFunction") &&
            bind(library, cuLaunchKernel, "cuLaunchKernel") &&
            bind(library, cuMemAlloc_v2, "cuMemAlloc_v2") &&
            bind(library, cuMemFree_v2, "cuMemFree_v2") &&
            bind(library, cuMemcpyHtoD_v2, "cuMemcpyHtoD_v2") &&
            bind(library, cuMemcpyDtoH_v2, "cuMemcpyDtoH_v2") &&
            bind(library, cuMemsetD32_v2, "cuMemsetD32_v2") &&
            bind(library, cuMemGetInfo_v2, "cuMemGetInfo_v2") &&
            bind(library, cuMemHostAlloc, "cuMemHostAlloc") &&
            bind(library, cuMemFreeHost, "cuMemFreeHost") &&
            bind(library, cuGetErrorString, "cuGetErrorString");
  // This entry sits outside the short-circuit chain, so it is looked up even when an earlier entry
  // is missing, and its absence also fails the load.
  if (!bind(library, cuOccupancyMaxActiveBlocksPerMultiprocessor,
            "cuOccupancyMaxActiveBlocksPerMultiprocessor"))
    ok = false;
  // The result is ignored: the texture entries may be missing and then stay null.
  bind(library, cuTexObjectCreate, "cuTexObjectCreate");
  bind(library, cuTexObjectDestroy, "cuTexObjectDestroy");
  if (!ok) {
    error = "NVIDIA driver too old (missing CUDA functions)";
    return false;
  }
  // cuInit runs only once every required entry is bound, so the error text below can use
  // cuGetErrorString.
  cu::Result r = cuInit(0);
  if (r != cu::kSuccess) {
    error = "cuInit failed: " + cuda_error_text(*this, r);
    return false;
  }
  return true;
}

std::string cuda_error_text(const CudaApi& api, cu::Result code) {
  const char* text = nullptr;
  // Checking for null lets this work on a table that was never loaded; e.g. code 999 without
  // driver text gives "CUDA error 999".
  if (api.cuGetErrorString != nullptr && api.cuGetErrorString(code, &text) == cu::kSuccess &&
      text != nullptr)
    return std::string(text) + " (" + std::to_string(code) + ")";
  return "CUDA error " + std::to_string(code);
}

}  // namespace orvel::tester
