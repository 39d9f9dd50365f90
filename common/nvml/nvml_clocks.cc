/*
 * Binds the locked-clock entry points of the library an NvmlLib has already loaded, and forwards
 * each call to a device handle chosen by its position in that NvmlLib's listing.
 */
#include "common/nvml/nvml_clocks.h"

#include "platform/dynlib.h"

namespace orvel {

void NvmlClocks::bind(const NvmlLib& nvml) {
  nvml_ = &nvml;
  // Cleared first, so binding to an NvmlLib without a library leaves both calls answering -1.
  set_ = nullptr;
  reset_ = nullptr;
  if (nvml.library() == nullptr) return;
  set_ = dynlib_function<nvml::SetLockedClocksFn>(nvml.library(), "nvmlDeviceSetGpuLockedClocks");
  reset_ = dynlib_function<nvml::ResetLockedClocksFn>(nvml.library(), "nvmlDeviceResetGpuLockedClocks");
}

int32_t NvmlClocks::set_locked_clocks(int index, unsigned min_mhz, unsigned max_mhz) const {
  // The index is checked against device_count() before devices() is indexed.
  if (nvml_ == nullptr || set_ == nullptr || index < 0 || index >= nvml_->device_count()) return -1;
  return set_(nvml_->devices()[static_cast<size_t>(index)], min_mhz, max_mhz);
}

int32_t NvmlClocks::reset_locked_clocks(int index) const {
  if (nvml_ == nullptr || reset_ == nullptr || index < 0 || index >= nvml_->device_count()) return -1;
  return reset_(nvml_->devices()[static_cast<size_t>(index)]);
}

}  // namespace orvel
