/*
 * Decides for each event line whether the runner records it, drops it, or drops it and records one
 * notice instead. It counts events and bytes per step and per run against EventLimits. admit() and
 * record_anyway() both call enter_step(), so the step counters always belong to the step last
 * passed in. notice() reads run_full_ from the last admit() that returned kNotice, so it must be
 * called before the next refusal changes that flag.
 */
#include "tester/runner/event_budget.h"

#include "common/json/flat_json.h"
#include "common/json/json_writer.h"

namespace orvel::tester {

bool is_kept_event(std::string_view event) {
  const std::string ev = json_get_string(event, "ev");
  // A disk_tick is kept only in its "read" phase; its other phases count as ordinary output.
  if (ev == "disk_tick") return json_get_string(event, "phase") == "read";
  return ev == "result" || ev == "error" || ev == "crash" || ev == "step" || ev == "step_end" || ev == "skip" ||
         ev == "clock" || ev == "resume" || ev == "run" || ev == "summary";
}

void EventBudget::enter_step(int step) {
  if (step == step_) return;
  step_ = step;
  step_events_ = 0;
  step_bytes_ = 0;
  step_noticed_ = false;
}

EventBudget::Admission EventBudget::admit(int step, uint64_t bytes, bool kept) {
  enter_step(step);
  const bool step_room = step_events_ < limits_.step_events && step_bytes_ + bytes <= limits_.step_bytes;
  const bool run_room = run_events_ < limits_.run_events && run_bytes_ + bytes <= limits_.run_bytes;
  // With the default limits, a kept event still fits while fewer than 220000 events and at most 72
  // MiB are counted in the run.
  const bool reserve_room = run_events_ < limits_.run_events + limits_.reserve_events &&
                            run_bytes_ + bytes <= limits_.run_bytes + limits_.reserve_bytes;
  if ((step_room && run_room) || (kept && reserve_room)) {
    record_anyway(step, bytes);
    return Admission::kRecord;
  }
  // Only the first ordinary refusal of a step gets a notice; a kept event refused past the reserve
  // gets none.
  if (step_noticed_ || kept) return Admission::kDrop;
  step_noticed_ = true;
  // If only the step's room ran out, the notice reports the step's limits.
  run_full_ = !run_room;
  return Admission::kNotice;
}

namespace {

std::string byte_text(uint64_t bytes) {
  // For example, 16 << 20 bytes gives "16 MiB", while 1500000 gives "1500000 bytes".
  if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace

std::string EventBudget::notice() const {
  const bool run = run_full_;
  std::string text = "output dropped: more than " + std::to_string(run ? limits_.run_events : limits_.step_events) +
                     " events or " + byte_text(run ? limits_.run_bytes : limits_.step_bytes) + " in this " +
                     (run ? "run" : "step") + "; results, errors and crashes are still recorded";
  JsonWriter w;
  w.begin_object().kv("ev", "log").kv("text", text).end();
  return w.take();
}

void EventBudget::record_anyway(int step, uint64_t bytes) {
  enter_step(step);
  ++step_events_;
  step_bytes_ += bytes;
  ++run_events_;
  run_bytes_ += bytes;
}

void EventBudget::reset() {
  step_ = -2;
  step_events_ = 0;
  step_bytes_ = 0;
  run_events_ = 0;
  run_bytes_ = 0;
  step_noticed_ = false;
  run_full_ = false;
}

}  // namespace orvel::tester
