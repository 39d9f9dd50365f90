// The test catalog and the preset plans.
//
// Both are built from plain inputs (the GPU under test, whether clocks can be
// locked, the drives, the processor and memory figures) so that they stay pure:
// the runner gathers the inputs, these functions only compute. Every Romanian
// text here is shown to the user byte for byte.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tester/plan/machine.h"
#include "tester/plan/step.h"

namespace orvel::tester {

// The test plans a run can start with: four fixed presets, the core map, and
// the catalog plans "lista" (chosen groups) and "tot" (every group but the
// error hunt).
enum class Preset { kRapid, kComplet, kMaxim, kEroare, kHarta, kLista, kTot };
// "rapid", "complet", "maxim", "eroare", "harta", "lista", "tot": the start
// request's and --run's plan names and the run header's "preset".
const char* to_text(Preset preset);
std::optional<Preset> parse_preset(std::string_view text);

struct CatalogGroup {
  std::string id;    // "g_perf", "ai_hunt", "d_0", ...
  std::string cat;   // "gpu", "ai", "cpu", "ram" or "disk"
  std::string name;  // Romanian title
  std::string desc;  // Romanian description
  bool gpu = false;  // needs an NVIDIA GPU (categories gpu and ai)
  std::vector<Step> steps;
};

// Everything the builders read. The presets use gpu and can_lock_clocks only.
struct PlanInputs {
  GpuDesc gpu;
  bool can_lock_clocks = false;  // the runner's clock-lock method is not empty
  bool gpu_present = false;      // catalog: offer the GPU and AI groups
  std::vector<DiskInfo> drives;  // catalog: one disk group per drive, in this order
  unsigned hw_threads = 0;       // logical processors; 0 counts as 1
  int64_t avail_bytes = -1;      // available physical memory; negative when unknown
};

// Values derived once per build.
struct PlanValues {
  int sms = 1;            // S: multiprocessors, at least 1
  bool tensor = true;     // compute capability above 6 (or unknown)
  bool async = true;      // compute capability above 7 (or unknown)
  bool clocks = false;    // clock locking possible and max_clock > 0
  double max_clock = -1;
  double vram_pass_s = 1.8;  // P: seconds per VRAM pass
  unsigned threads = 1;      // N: processor threads
  double ram_pass_s = 30;    // R: seconds per RAM pass
  double ram_ready_s = 0;    // seconds the RAM test takes to back its memory, once per step
};

PlanValues plan_values(const PlanInputs& in);

// The leading decimal integer of a compute capability ("8.6" -> 8,
// "10.0" -> 10); 0 when it does not start with a digit.
int cc_major(std::string_view cc);

// Seconds as worker arguments carry them: "%g" (40, 0.6, 1.5).
std::string format_seconds(double seconds);

// The clock locked for a fraction of max_clock: a multiple of 15 MHz, rounded
// half away from zero.
int clock_for_fraction(double max_clock, double fraction);

void add_step(std::vector<Step>& plan, std::string id, std::string label, StepGroup group,
              std::vector<std::string> args, double est_s, int clock);

// Group "cores": all multiprocessors run test t for `seconds`.
Step cores_step(const std::string& test, double seconds, std::string label);

// Group "isolate": each of the `sms` multiprocessors runs isolate_<test> alone
// for `seconds_per_sm`.
Step isolate_step(int sms, const std::string& test, double seconds_per_sm, std::string label);

// Group "clock": one step per fraction of the maximum clock, labelled
// "<title> @ <MHz> MHz" (the title is the test's name when empty); nothing
// when v.clocks is false.
void add_clock_steps(std::vector<Step>& plan, const PlanValues& v, const std::string& test, double seconds,
                     const std::vector<double>& fractions, const std::string& title = "");

// The plan of a fixed preset or the core map; empty for the catalog plans.
std::vector<Step> build_preset_plan(const PlanInputs& in, Preset preset);

// The title of a drive's disk group and step: "Disc: " + mount point, the
// device and its size when known ("Disc: / (vda, 275 GB)"), then what the
// drive's label adds after its mount point (volume label, " (USB)").
std::string disk_title(const DiskInfo& drive);

// The catalog: the GPU and AI groups (only when in.gpu_present), then the
// processor, RAM and disk groups.
std::vector<CatalogGroup> build_catalog(const PlanInputs& in);

// The steps of the plans "lista" and "tot": the chosen groups' steps in
// catalog order. "tot" (everything = true) takes every group but "ai_hunt";
// "lista" takes the groups whose id is one of the comma-separated texts in
// `tests` (pieces are not trimmed; empty and unknown pieces are ignored).
std::vector<Step> catalog_plan(const std::vector<CatalogGroup>& catalog, bool everything,
                               std::string_view tests);

// JSON texts shared by the information body and the run files.
// A plan as the array [{"id","label","group","est_s","clock"},...].
std::string plan_json(const std::vector<Step>& plan);
// [{"id","est_s","steps"},...] for rapid, complet, maxim and eroare.
std::string presets_json(const PlanInputs& in);
// [{"id","cat","name","desc","est_s","gpu","steps"},...] in catalog order.
std::string catalog_json(const std::vector<CatalogGroup>& catalog);

}  // namespace orvel::tester
