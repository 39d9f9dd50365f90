// What the machine probe found: the drives the disk test may write on and the
// GPUs the worker listed. Plain data; the probe fills it, the plan builders and
// the runner read it.
#pragma once

#include <cstdint>
#include <string>

namespace orvel {
class JsonWriter;
}

namespace orvel::tester {

struct DiskInfo {
  std::string drive;   // the mount point on this platform
  std::string folder;  // where the disk test writes (worker --path)
  std::string label;   // "Disc <drive>", then " (<volume label>)", then " (USB)"
  std::string device{};  // the block device's kernel name ("vda", "nvme0n1p2"); "" when unknown
  uint64_t size_bytes = 0;  // the block device's size; 0 when unknown
};

// The defaults describe "no GPU": index 0, empty texts, no NVML device and
// no known maximum clock.
struct GpuDesc {
  int index = 0;          // CUDA device index as the worker reports it
  std::string name;
  std::string bus;        // PCI bus id, "%02x:%02x.0"
  std::string cc;         // compute capability "major.minor"
  int sms = 0;            // multiprocessor count
  uint64_t vram_mb = 0;
  int nvml = -1;          // NVML device index, -1 when none matches
  double max_clock = -1;  // maximum graphics clock in MHz, -1 when unknown
};

// The GPU as one JSON object, in the run file's header and in the info
// answer; only the info answer carries the NVML index.
void write_gpu_json(JsonWriter& w, const GpuDesc& gpu, bool with_nvml);

}  // namespace orvel::tester
