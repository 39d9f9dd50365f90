// Our own declarations of the parts of the CUDA driver interface that the
// worker uses: handle types, the constants it passes or tests for and the
// texture descriptors. They follow the driver's published binary interface
// (x86-64 Linux); tests/cuda_abi_test.cc checks them against the toolkit's
// header when one is installed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cu {

using Result = int;  // 0 = success
using Device = int;  // device handle (the driver uses the ordinal)
using DevicePtr = std::uint64_t;
using TexObject = std::uint64_t;

// These incomplete types are only ever used through pointers, which gives each handle kind its own
// type so a module cannot be passed where a context is expected.
struct ContextSt;
struct ModuleSt;
struct FunctionSt;
struct StreamSt;
using Context = ContextSt*;
using Module = ModuleSt*;
using Function = FunctionSt*;
using Stream = StreamSt*;

// Result codes the worker and its tests name.
constexpr Result kSuccess = 0;
// These values must equal the codes the driver returns, since they are compared directly against
// its results.
constexpr Result kErrorInvalidValue = 1;
constexpr Result kErrorOutOfMemory = 2;
constexpr Result kErrorNotInitialized = 3;
constexpr Result kErrorNoDevice = 100;
constexpr Result kErrorInvalidDevice = 101;
constexpr Result kErrorInvalidContext = 201;
constexpr Result kErrorNoBinaryForGpu = 209;
constexpr Result kErrorInvalidPtx = 218;
constexpr Result kErrorUnsupportedPtxVersion = 222;
constexpr Result kErrorInvalidHandle = 400;
constexpr Result kErrorNotFound = 500;
constexpr Result kErrorIllegalAddress = 700;
constexpr Result kErrorLaunchOutOfResources = 701;
constexpr Result kErrorLaunchFailed = 719;
constexpr Result kErrorUnknown = 999;

// Device attributes (cuDeviceGetAttribute).
constexpr int kAttrClockRate = 13;              // kHz
constexpr int kAttrMultiprocessorCount = 16;
constexpr int kAttrPciBusId = 33;
constexpr int kAttrPciDeviceId = 34;
constexpr int kAttrMemoryClockRate = 36;        // kHz
constexpr int kAttrGlobalMemoryBusWidth = 37;   // bits
constexpr int kAttrL2CacheSize = 38;            // bytes
constexpr int kAttrComputeCapabilityMajor = 75;
constexpr int kAttrComputeCapabilityMinor = 76;

// The flag is passed in the flags argument of cuCtxCreate_v2.
constexpr unsigned kCtxMapHost = 0x08;  // cuCtxCreate flag

// JIT options of cuModuleLoadDataEx.
constexpr int kJitErrorLogBuffer = 5;
// The option values pair up by position with the options array of cuModuleLoadDataEx: the log
// buffer pointer goes with 5 and its size with 6.
constexpr int kJitErrorLogBufferSizeBytes = 6;

// Texture objects.
constexpr int kResourceTypePitch2D = 0x03;
constexpr int kArrayFormatFloat = 0x20;
constexpr int kAddressModeWrap = 0;
constexpr int kFilterModeLinear = 1;
// This bit is OR-ed into TextureDesc::flags.
constexpr unsigned kTextureFlagNormalizedCoordinates = 0x02;

// `res_type` selects which union member the driver reads; only the pitched 2D layout is declared
// here.
struct ResourceDesc {
  int res_type;
  union {
    struct {
      DevicePtr dev_ptr;
      int format;
      unsigned num_channels;
      std::size_t width;        // elements
      std::size_t height;       // rows
      std::size_t pitch_bytes;  // bytes between two rows
    } pitch2d;
    // The 32 ints pad the union to 128 bytes whatever member is used, which is what fixes the
    // struct's size.
    int reserved[32];
  } res;
  unsigned flags;  // must be zero
};
// int 4 + padding 4 + union 128 + flags 4 + padding 4 = 144; a different layout fails to compile
// instead of passing garbage to the driver.
static_assert(sizeof(ResourceDesc) == 144);

struct TextureDesc {
  // One addressing mode for each of up to three texture dimensions.
  int address_mode[3];
  int filter_mode;
  // Bit flags such as kTextureFlagNormalizedCoordinates.
  unsigned flags;
  unsigned max_anisotropy;
  int mipmap_filter_mode;
  float mipmap_level_bias;
  float min_mipmap_level_clamp;
  float max_mipmap_level_clamp;
  float border_color[4];
  int reserved[12];
};
// All 4-byte fields with no padding: 3 + 7 + 4 + 12 fields of 4 bytes total 104.
static_assert(sizeof(TextureDesc) == 104);

struct ResourceViewDesc {
  int format;
  std::size_t width;
  std::size_t height;
  std::size_t depth;
  unsigned first_mipmap_level;
  unsigned last_mipmap_level;
  unsigned first_layer;
  unsigned last_layer;
  unsigned reserved[16];
};
// int 4 + padding 4 + three size_t fields 24 + four unsigned fields 16 + reserved 64 = 112.
static_assert(sizeof(ResourceViewDesc) == 112);

// Signatures of the entry points, in the order of CudaApi.
using FnInit = Result (*)(unsigned flags);
using FnDriverGetVersion = Result (*)(int* version);
using FnDeviceGetCount = Result (*)(int* count);
using FnDeviceGet = Result (*)(Device* device, int ordinal);
using FnDeviceGetName = Result (*)(char* name, int len, Device device);
using FnDeviceGetAttribute = Result (*)(int* value, int attribute, Device device);
using FnDeviceTotalMem = Result (*)(std::size_t* bytes, Device device);
using FnCtxCreate = Result (*)(Context* ctx, unsigned flags, Device device);
using FnCtxDestroy = Result (*)(Context ctx);
using FnCtxSynchronize = Result (*)();
using FnModuleLoadDataEx = Result (*)(Module* module, const void* image, unsigned num_options,
                                      int* options, void** option_values);
using FnModuleGetFunction = Result (*)(Function* fn, Module module, const char* name);
using FnLaunchKernel = Result (*)(Function fn, unsigned grid_x, unsigned grid_y, unsigned grid_z,
                                  unsigned block_x, unsigned block_y, unsigned block_z,
                                  unsigned shared_bytes, Stream stream, void** params,
                                  void** extra);
using FnMemAlloc = Result (*)(DevicePtr* ptr, std::size_t bytes);
using FnMemFree = Result (*)(DevicePtr ptr);
using FnMemcpyHtoD = Result (*)(DevicePtr dst, const void* src, std::size_t bytes);
using FnMemcpyDtoH = Result (*)(void* dst, DevicePtr src, std::size_t bytes);
using FnMemsetD32 = Result (*)(DevicePtr dst, unsigned value, std::size_t words);
using FnMemGetInfo = Result (*)(std::size_t* free_bytes, std::size_t* total_bytes);
using FnMemHostAlloc = Result (*)(void** ptr, std::size_t bytes, unsigned flags);
using FnMemFreeHost = Result (*)(void* ptr);
using FnGetErrorString = Result (*)(Result code, const char** text);
using FnOccupancyMaxActiveBlocksPerMultiprocessor = Result (*)(int* blocks, Function fn,
                                                               int block_size,
                                                               std::size_t dynamic_shared_bytes);
using FnTexObjectCreate = Result (*)(TexObject* tex, const ResourceDesc* res,
                                     const TextureDesc* tex_desc,
                                     const ResourceViewDesc* view_desc);
using FnTexObjectDestroy = Result (*)(TexObject tex);

}  // namespace cu
