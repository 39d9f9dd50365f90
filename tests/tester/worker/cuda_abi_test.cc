// Our hand-written CUDA declarations against the toolkit's header, where the
// toolkit is installed: a wrong size, offset or constant here would let the
// binding and the simulated driver agree on an ABI that no real driver has.
// This is the only file that includes the toolkit's header.
#include "tester/worker/cuda_abi.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <type_traits>

#ifdef ORVEL_HAVE_CUDA_H
#include <cuda.h>

namespace orvel::tester {

// The device handle must be the very same type, not just the same width; the other three handle
// types are checked by size only, so a same-width type of other signedness would still pass for
// them.
static_assert(std::is_same_v<CUdevice, cu::Device>);
static_assert(sizeof(CUresult) == sizeof(cu::Result));
static_assert(sizeof(CUdeviceptr) == sizeof(cu::DevicePtr));
static_assert(sizeof(CUtexObject) == sizeof(cu::TexObject));

// Each error code the binding names must equal the toolkit's enumerator, compared one by one at
// compile time; codes the binding does not declare have nothing to be compared with.
static_assert(CUDA_SUCCESS == cu::kSuccess);
static_assert(CUDA_ERROR_INVALID_VALUE == cu::kErrorInvalidValue);
static_assert(CUDA_ERROR_OUT_OF_MEMORY == cu::kErrorOutOfMemory);
static_assert(CUDA_ERROR_NOT_INITIALIZED == cu::kErrorNotInitialized);
static_assert(CUDA_ERROR_NO_DEVICE == cu::kErrorNoDevice);
static_assert(CUDA_ERROR_INVALID_DEVICE == cu::kErrorInvalidDevice);
static_assert(CUDA_ERROR_INVALID_CONTEXT == cu::kErrorInvalidContext);
static_assert(CUDA_ERROR_NO_BINARY_FOR_GPU == cu::kErrorNoBinaryForGpu);
static_assert(CUDA_ERROR_INVALID_PTX == cu::kErrorInvalidPtx);
static_assert(CUDA_ERROR_UNSUPPORTED_PTX_VERSION == cu::kErrorUnsupportedPtxVersion);
static_assert(CUDA_ERROR_INVALID_HANDLE == cu::kErrorInvalidHandle);
static_assert(CUDA_ERROR_NOT_FOUND == cu::kErrorNotFound);
static_assert(CUDA_ERROR_ILLEGAL_ADDRESS == cu::kErrorIllegalAddress);
static_assert(CUDA_ERROR_LAUNCH_OUT_OF_RESOURCES == cu::kErrorLaunchOutOfResources);
static_assert(CUDA_ERROR_LAUNCH_FAILED == cu::kErrorLaunchFailed);
static_assert(CUDA_ERROR_UNKNOWN == cu::kErrorUnknown);

// Attribute, context-flag, JIT-option and texture constants are compared by value, so a query or
// descriptor built from cu:: names asks the driver for the same thing as one built from the
// toolkit's names.
static_assert(CU_DEVICE_ATTRIBUTE_CLOCK_RATE == cu::kAttrClockRate);
static_assert(CU_DEVICE_ATTRIBUTE_MULTIPROCESSOR_COUNT == cu::kAttrMultiprocessorCount);
static_assert(CU_DEVICE_ATTRIBUTE_PCI_BUS_ID == cu::kAttrPciBusId);
static_assert(CU_DEVICE_ATTRIBUTE_PCI_DEVICE_ID == cu::kAttrPciDeviceId);
static_assert(CU_DEVICE_ATTRIBUTE_MEMORY_CLOCK_RATE == cu::kAttrMemoryClockRate);
static_assert(CU_DEVICE_ATTRIBUTE_GLOBAL_MEMORY_BUS_WIDTH == cu::kAttrGlobalMemoryBusWidth);
static_assert(CU_DEVICE_ATTRIBUTE_L2_CACHE_SIZE == cu::kAttrL2CacheSize);
static_assert(CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MAJOR == cu::kAttrComputeCapabilityMajor);
static_assert(CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MINOR == cu::kAttrComputeCapabilityMinor);
static_assert(CU_CTX_MAP_HOST == cu::kCtxMapHost);
static_assert(CU_JIT_ERROR_LOG_BUFFER == cu::kJitErrorLogBuffer);
static_assert(CU_JIT_ERROR_LOG_BUFFER_SIZE_BYTES == cu::kJitErrorLogBufferSizeBytes);
static_assert(CU_RESOURCE_TYPE_PITCH2D == cu::kResourceTypePitch2D);
static_assert(CU_AD_FORMAT_FLOAT == cu::kArrayFormatFloat);
static_assert(CU_TR_ADDRESS_MODE_WRAP == cu::kAddressModeWrap);
static_assert(CU_TR_FILTER_MODE_LINEAR == cu::kFilterModeLinear);
static_assert(CU_TRSF_NORMALIZED_COORDINATES == cu::kTextureFlagNormalizedCoordinates);

// Checks both offset and size of one field: an offset alone would let through a field in the right
// place but of the wrong width.
#define SAME_FIELD(ours, theirs, our_field, their_field)                   \
  static_assert(offsetof(ours, our_field) == offsetof(theirs, their_field) && \
                sizeof(ours::our_field) == sizeof(theirs::their_field))

// Whole-struct size first: equal field offsets say nothing of trailing fields or padding, and the
// driver reads the full struct through the pointer it is given.
static_assert(sizeof(cu::ResourceDesc) == sizeof(CUDA_RESOURCE_DESC));
SAME_FIELD(cu::ResourceDesc, CUDA_RESOURCE_DESC, res_type, resType);
// The pitch-2D members inside the union are compared by offset only, because SAME_FIELD's
// sizeof(ours::our_field) cannot name a nested member path such as res.pitch2d.dev_ptr.
static_assert(offsetof(cu::ResourceDesc, res.pitch2d.dev_ptr) ==
              offsetof(CUDA_RESOURCE_DESC, res.pitch2D.devPtr));
static_assert(offsetof(cu::ResourceDesc, res.pitch2d.format) ==
              offsetof(CUDA_RESOURCE_DESC, res.pitch2D.format));
static_assert(offsetof(cu::ResourceDesc, res.pitch2d.num_channels) ==
              offsetof(CUDA_RESOURCE_DESC, res.pitch2D.numChannels));
static_assert(offsetof(cu::ResourceDesc, res.pitch2d.width) ==
              offsetof(CUDA_RESOURCE_DESC, res.pitch2D.width));
static_assert(offsetof(cu::ResourceDesc, res.pitch2d.height) ==
              offsetof(CUDA_RESOURCE_DESC, res.pitch2D.height));
static_assert(offsetof(cu::ResourceDesc, res.pitch2d.pitch_bytes) ==
              offsetof(CUDA_RESOURCE_DESC, res.pitch2D.pitchInBytes));
// The flags field comes after the union, so its offset also depends on the union having the
// toolkit's size and alignment.
SAME_FIELD(cu::ResourceDesc, CUDA_RESOURCE_DESC, flags, flags);

// Only the fields the binding names are placed; the size check covers whatever else the toolkit's
// struct holds.
static_assert(sizeof(cu::TextureDesc) == sizeof(CUDA_TEXTURE_DESC));
SAME_FIELD(cu::TextureDesc, CUDA_TEXTURE_DESC, address_mode, addressMode);
SAME_FIELD(cu::TextureDesc, CUDA_TEXTURE_DESC, filter_mode, filterMode);
SAME_FIELD(cu::TextureDesc, CUDA_TEXTURE_DESC, flags, flags);
SAME_FIELD(cu::TextureDesc, CUDA_TEXTURE_DESC, border_color, borderColor);

// The view descriptor is pinned by its total size plus two of its fields, each by offset and
// width.
static_assert(sizeof(cu::ResourceViewDesc) == sizeof(CUDA_RESOURCE_VIEW_DESC));
SAME_FIELD(cu::ResourceViewDesc, CUDA_RESOURCE_VIEW_DESC, width, width);
SAME_FIELD(cu::ResourceViewDesc, CUDA_RESOURCE_VIEW_DESC, last_layer, lastLayer);
#endif

// Passes whenever this file compiled with the header, and reports a skip without it, so a machine
// lacking the toolkit is not counted as having checked the layout.
TEST(CudaAbi, MatchesToolkitHeader) {
#ifndef ORVEL_HAVE_CUDA_H
  GTEST_SKIP() << "no CUDA toolkit header on this machine";
#endif
  // The checks above are made by the compiler.
  SUCCEED();
}

}  // namespace orvel::tester
