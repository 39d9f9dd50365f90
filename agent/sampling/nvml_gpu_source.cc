/*
 * Adapts NvmlLib to GpuSource: the constructor calls init, and ready, sample and driver_version
 * forward to that one NvmlLib.
 */
#include "agent/sampling/collectors.h"

namespace orvel::agent {
namespace {

class NvmlGpuSource final : public GpuSource {
 public:
  NvmlGpuSource() { nvml_.init(); }
  bool ready() const override { return nvml_.ok(); }
  std::vector<GpuTelemetry> sample(bool full) override { return nvml_.sample(full); }
  std::string driver_version() const override { return nvml_.driver_version(); }

 private:
  NvmlLib nvml_;
};

}  // namespace

std::unique_ptr<GpuSource> make_nvml_gpu_source() { return std::make_unique<NvmlGpuSource>(); }

}  // namespace orvel::agent
