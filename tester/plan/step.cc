/*
 * Maps step groups and statuses to and from the texts used in plan JSON and run events, says which
 * groups test the processor, memory or disks instead of the card, and writes the step and step_end
 * events that open and close each step in a run.
 */
#include "tester/plan/step.h"

#include "common/base/enum_text.h"
#include "common/json/json_writer.h"

namespace orvel::tester {

namespace {

// Each enum value appears once, paired with its wire text, and the text and parse functions below
// use these tables in both directions.
constexpr EnumText<StepGroup> kGroupTexts[] = {
    {StepGroup::kPerf, "perf"},   {StepGroup::kCores, "cores"}, {StepGroup::kIsolate, "isolate"},
    {StepGroup::kClock, "clock"}, {StepGroup::kVram, "vram"},   {StepGroup::kPcie, "pcie"},
    {StepGroup::kHunt, "hunt"},   {StepGroup::kMap, "map"},     {StepGroup::kCpu, "cpu"},
    {StepGroup::kCpuIso, "cpu_iso"}, {StepGroup::kRam, "ram"},  {StepGroup::kDisk, "disk"},
};

constexpr EnumText<StepStatus> kStatusTexts[] = {
    {StepStatus::kOk, "ok"},           {StepStatus::kError, "error"},     {StepStatus::kCrash, "crash"},
    {StepStatus::kStopped, "stopped"}, {StepStatus::kSkipped, "skipped"},
};

}  // namespace

const char* to_text(StepGroup group) { return enum_to_text(kGroupTexts, group); }
std::optional<StepGroup> parse_step_group(std::string_view text) { return enum_parse(kGroupTexts, text); }

// kCpu and kCpuIso both report "cpu", so per-thread isolation results are filed under the same
// device as the whole-processor test.
const char* tested_device(StepGroup group) {
  switch (group) {
    case StepGroup::kCpu:
    case StepGroup::kCpuIso: return "cpu";
    case StepGroup::kRam: return "ram";
    case StepGroup::kDisk: return "disk";
    default: return "";
  }
}

// The result is true exactly for the cpu, cpu_iso, ram and disk groups, because only those get a
// non-empty device name.
bool needs_no_gpu(StepGroup group) { return *tested_device(group) != '\0'; }

const char* to_text(StepStatus status) { return enum_to_text(kStatusTexts, status); }
std::optional<StepStatus> parse_step_status(std::string_view text) { return enum_parse(kStatusTexts, text); }

std::string step_event_json(const Step& step, bool passed_over) {
  JsonWriter w;
  w.begin_object().kv("ev", "step").kv("id", step.id).kv("label", step.label);
  // A passed-over step reports est_s 0.0 and clock 0, so a step that never ran adds no duration
  // and no locked clock.
  w.kv("est_s", passed_over ? 0.0 : step.est_s).kv("clock", passed_over ? 0 : step.clock).end();
  return w.take();
}

std::string step_end_json(const Step& step, StepStatus status) {
  JsonWriter w;
  w.begin_object().kv("ev", "step_end").kv("id", step.id).kv("status", to_text(status)).end();
  return w.take();
}

}  // namespace orvel::tester
