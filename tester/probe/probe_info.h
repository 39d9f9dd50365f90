// The machine probe's pure parts: reading the output of `--worker --info`
// and writing the information body that /api/info serves.
#pragma once

#include <string>
#include <vector>

#include "tester/plan/catalog.h"
#include "tester/plan/machine.h"

namespace orvel::tester {

// True for the worker's information line: one JSON object whose "ev" is
// "info" (a loader message that merely mentions it is not).
bool is_info_line(const std::string& line);

// What the worker's info lines said. GPUs get nvml -1 and max_clock -1; the
// caller matches them to NVML devices.
struct WorkerInfo {
  bool cuda = false;         // the last info line said "cuda":true
  std::string error;         // the probe error: the worker's, or why there is no info
  std::string cuda_version;
  std::vector<GpuDesc> gpus;
};

// Without an info line that says "cuda":true and without an error text, the
// error is "test worker did not start" for empty output, else the start of
// the trimmed output (300 bytes, never cutting a UTF-8 character).
WorkerInfo parse_worker_info(const std::string& output);

// Everything the information body shows.
struct InfoFacts {
  WorkerInfo worker;              // with the NVML matches filled in
  std::string driver;             // NVML's driver version, "" without NVML
  std::string clock_lock;         // the runner's clock-lock method
  bool admin = false;
  PlanInputs plan;                // presets and catalog are built for these
};

// {"app","version","os","cuda","cuda_version","error","driver","clock_lock",
//  "admin","gpus":[...],"presets":[...],"catalog":[...]}
std::string build_info_json(const InfoFacts& facts);

}  // namespace orvel::tester
