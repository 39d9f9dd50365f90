/*
 * Folds each worker line and each step end into the run statistics under state_lock_, queues the
 * records that produces, and posts a notice when core records were dropped. Queued writes are
 * flushed, and observer incidents delivered, only after the lock is released.
 */
#include "common/wall_clock.h"
#include "tester/runner/runner.h"

namespace orvel::tester {

void Runner::on_worker_line(int index, const Step& step, const std::string& line) {
  FoldEffects effects;
  {
    std::lock_guard<std::mutex> lk(state_lock_);
    stats_.fold(step, line, wall_seconds(), readings_, effects);
    for (DataRecord& r : effects.records) queue_record_locked(r.file, std::move(r.text));
    if (effects.core_records_dropped) emit_event_locked(index, core_records_dropped_notice());
  }
  flush_writes();
  if (observer_) {
    // Incidents are taken from the local effects, so the observer runs with no lock held.
    for (const Incident& i : effects.incidents) observer_->incident(i);
  }
}

void Runner::on_step_end(int index, const Step& step, StepStatus status) {
  {
    std::lock_guard<std::mutex> lk(state_lock_);
    FoldEffects effects;
    stats_.end_step(step, status, wall_seconds(), effects);
    for (DataRecord& r : effects.records) queue_record_locked(r.file, std::move(r.text));
    if (effects.core_records_dropped) emit_event_locked(index, core_records_dropped_notice());
  }
  flush_writes();
}

}  // namespace orvel::tester
