// The table of CUDA driver entry points through which the worker reaches the
// GPU. The driver is loaded at run time by its soname; nothing of CUDA is
// linked, so a machine without the NVIDIA driver still runs the program and
// only the GPU side reports the driver as missing.
#pragma once

#include <string>

#include "platform/dynlib.h"
#include "tester/worker/cuda_abi.h"

namespace orvel::tester {

struct CudaApi {
  // Entry points in table order. 1 to 23 are required; the two texture entry
  // points are optional and stay null when the driver lacks them.
  cu::FnInit cuInit = nullptr;
  cu::FnDriverGetVersion cuDriverGetVersion = nullptr;
  cu::FnDeviceGetCount cuDeviceGetCount = nullptr;
  cu::FnDeviceGet cuDeviceGet = nullptr;
  cu::FnDeviceGetName cuDeviceGetName = nullptr;
  cu::FnDeviceGetAttribute cuDeviceGetAttribute = nullptr;
  cu::FnDeviceTotalMem cuDeviceTotalMem_v2 = nullptr;
  cu::FnCtxCreate cuCtxCreate_v2 = nullptr;
  cu::FnCtxDestroy cuCtxDestroy_v2 = nullptr;  // looked up, never called
  cu::FnCtxSynchronize cuCtxSynchronize = nullptr;
  cu::FnModuleLoadDataEx cuModuleLoadDataEx = nullptr;
  cu::FnModuleGetFunction cuModuleGetFunction = nullptr;
  cu::FnLaunchKernel cuLaunchKernel = nullptr;
  cu::FnMemAlloc cuMemAlloc_v2 = nullptr;
  cu::FnMemFree cuMemFree_v2 = nullptr;
  cu::FnMemcpyHtoD cuMemcpyHtoD_v2 = nullptr;
  cu::FnMemcpyDtoH cuMemcpyDtoH_v2 = nullptr;
  cu::FnMemsetD32 cuMemsetD32_v2 = nullptr;
  cu::FnMemGetInfo cuMemGetInfo_v2 = nullptr;
  cu::FnMemHostAlloc cuMemHostAlloc = nullptr;
  cu::FnMemFreeHost cuMemFreeHost = nullptr;
  cu::FnGetErrorString cuGetErrorString = nullptr;
  cu::FnOccupancyMaxActiveBlocksPerMultiprocessor cuOccupancyMaxActiveBlocksPerMultiprocessor =
      nullptr;
  cu::FnTexObjectCreate cuTexObjectCreate = nullptr;
  cu::FnTexObjectDestroy cuTexObjectDestroy = nullptr;

  DynLibHandle library = nullptr;  // never unloaded

  // Loads "libcuda.so.1", fills the table and calls cuInit(0). On failure
  // sets `error` to one of "NVIDIA driver (CUDA) not found", "NVIDIA driver
  // too old (missing CUDA functions)" or "cuInit failed: <text>" and returns
  // false.
  bool load(std::string& error);
};

// "<driver text> (<code>)" when the driver has a text for the code, else
// "CUDA error <code>"; the code in signed decimal.
std::string cuda_error_text(const CudaApi& api, cu::Result code);

}  // namespace orvel::tester
