/*
 * Writes one GpuDesc as a flat JSON object through a JsonWriter; the NVML index is added only when
 * with_nvml is set, and build_info_json sets it.
 */
#include "tester/plan/machine.h"

#include "common/json/json_writer.h"

namespace orvel::tester {

void write_gpu_json(JsonWriter& w, const GpuDesc& gpu, bool with_nvml) {
  w.begin_object();
  w.kv("index", gpu.index);
  w.kv("name", gpu.name);
  w.kv("bus", gpu.bus);
  w.kv("cc", gpu.cc);
  w.kv("sms", gpu.sms);
  w.kv("vram_mb", static_cast<unsigned long long>(gpu.vram_mb));
  w.kv("max_clock", gpu.max_clock);
  if (with_nvml) w.kv("nvml", gpu.nvml);
  w.end();
}

}  // namespace orvel::tester
