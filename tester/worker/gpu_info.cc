#include <cstddef>
#include <cstdio>
#include <string>

#include "common/json/json_writer.h"
#include "tester/worker/cuda_api.h"
#include "tester/worker/line_protocol.h"
#include "tester/worker/worker_entry.h"

namespace orvel::tester {

namespace {

constexpr int kNameBufferSize = 128;

// One attribute; a failing call reads as 0.
int attribute(const CudaApi& api, int attr, cu::Device device) {
  int value = 0;
  api.cuDeviceGetAttribute(&value, attr, device);
  return value;
}

// The same "%02x:%02x.0" form as the NVML bus id, so the runner can match the
// two listings.
std::string bus_text(int bus, int device) {
  char text[32];
  std::snprintf(text, sizeof text, "%02x:%02x.0", static_cast<unsigned>(bus),
                static_cast<unsigned>(device));
  return text;
}

void write_device(JsonWriter& w, const CudaApi& api, int ordinal) {
  cu::Device device = 0;
  api.cuDeviceGet(&device, ordinal);
  char name[kNameBufferSize] = {};
  api.cuDeviceGetName(name, kNameBufferSize, device);
  name[kNameBufferSize - 1] = '\0';  // a driver that fills the buffer leaves no terminator
  std::size_t total_bytes = 0;
  api.cuDeviceTotalMem_v2(&total_bytes, device);

  const std::string cc = std::to_string(attribute(api, cu::kAttrComputeCapabilityMajor, device)) +
                         "." +
                         std::to_string(attribute(api, cu::kAttrComputeCapabilityMinor, device));
  w.begin_object();
  w.kv("index", ordinal);
  w.kv("name", name);
  w.kv("vram_mb", static_cast<unsigned long long>(total_bytes >> 20));
  w.kv("sms", attribute(api, cu::kAttrMultiprocessorCount, device));
  w.kv("cc", cc);
  w.kv("clock_mhz", attribute(api, cu::kAttrClockRate, device) / 1000);
  w.kv("mem_clock_mhz", attribute(api, cu::kAttrMemoryClockRate, device) / 1000);
  w.kv("bus_width", attribute(api, cu::kAttrGlobalMemoryBusWidth, device));
  w.kv("l2_kb", attribute(api, cu::kAttrL2CacheSize, device) / 1024);
  w.kv("bus", bus_text(attribute(api, cu::kAttrPciBusId, device),
                       attribute(api, cu::kAttrPciDeviceId, device)));
  w.end();
}

}  // namespace

// Lists the devices without creating a context or loading a module, so that
// it works on any GPU the driver knows. Per-device failures show as 0 or "";
// only a driver that does not load is reported.
int gpu_info(const WorkerArgs&) {
  CudaApi api;
  std::string error;
  JsonWriter w;
  w.begin_object();
  w.kv("ev", "info");
  if (!api.load(error)) {
    w.kv("cuda", false);
    w.kv("error", error);
  } else {
    int version = 0;
    api.cuDriverGetVersion(&version);
    int count = 0;
    api.cuDeviceGetCount(&count);
    w.kv("cuda", true);
    w.kv("cuda_version", std::to_string(version / 1000) + "." + std::to_string(version % 1000 / 10));
    w.key("gpus").begin_array();
    for (int i = 0; i < count; ++i) write_device(w, api, i);
    w.end();
  }
  w.end();
  emit_line(w.str());
  return 0;
}

}  // namespace orvel::tester
