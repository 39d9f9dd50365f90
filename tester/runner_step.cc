#include "common/json_writer.h"
#include "tester/runner.h"

// Worker launches, supervision and resumes are not part of this build yet: a
// step that needs a worker is reported as not run, with an error event that
// says why, and never as passed.
std::string Runner::run_step(int index, const Step& step, const GpuDesc&) {
  JsonWriter w;
  w.begin_object().kv("ev", "step").kv("id", step.id).kv("label", step.label);
  w.kv("est_s", step.est_s).kv("clock", step.clock).end();
  emit_event(index, w.out);
  if (step.group == "map") return map_step(index);
  emit_event(index, R"({"ev":"error","msg":"step execution is not available in this build"})");
  return "error";
}

// No driver-log reader exists on this platform, so the core map is always
// skipped; it does not count as a clock-lock skip.
std::string Runner::map_step(int index) {
  emit_event(index, R"({"ev":"skip","why":"core map needs the Linux driver log"})");
  return "skipped";
}
