#include "common/json/flat_json.h"
#include "common/json/json_writer.h"
#include "common/tester_data/data_files.h"
#include "common/wall_clock.h"
#include "tester/runner/runner.h"

namespace orvel::tester {

namespace {

constexpr char kSummaryMarker[] = "\"ev\":\"summary\"";

}  // namespace

void Runner::emit_event(int step, const std::string& event) {
  {
    std::lock_guard<std::mutex> lk(state_lock_);
    // Outside a run only the summary is recorded (it follows the last step).
    if (!running_.load() && event.find(kSummaryMarker) == std::string::npos) return;
    emit_limited_event_locked(step, event);
  }
  flush_writes();
}

void Runner::emit_event_locked(int step, const std::string& event) {
  std::string line = event_envelope(events_.size(), step, wall_seconds() - run_start_, event);
  event_budget_.record_anyway(step, line.size() + 1);
  store_event_locked(step, std::move(line), false);
}

void Runner::emit_limited_event_locked(int step, const std::string& event) {
  std::string line = event_envelope(events_.size(), step, wall_seconds() - run_start_, event);
  switch (event_budget_.admit(step, line.size() + 1, is_kept_event(event))) {
    case EventBudget::Admission::kRecord:
      store_event_locked(step, std::move(line), false);
      return;
    case EventBudget::Admission::kNotice:
      emit_event_locked(step, event_budget_.notice());
      return;
    case EventBudget::Admission::kDrop:
      return;
  }
}

void Runner::store_event_locked(int step, std::string line, bool summary) {
  pending_writes_.push_back(PendingWrite{PendingWrite::Target::kRunFile, line, step, summary});
  events_.push_back(std::move(line));
}

void Runner::queue_record_locked(DataFile file, std::string record) {
  const auto target = file == DataFile::kResults ? PendingWrite::Target::kResults : PendingWrite::Target::kCores;
  pending_writes_.push_back(PendingWrite{target, std::move(record), current_step_, false});
}

void Runner::flush_writes() {
  std::lock_guard<std::mutex> turn(flush_lock_);
  std::vector<WriteFailure> failures;
  for (;;) {
    std::deque<PendingWrite> batch;
    std::vector<std::string> messages;
    {
      std::lock_guard<std::mutex> lk(state_lock_);
      // A failure's error event joins the queue behind what was written.
      for (const WriteFailure& f : failures) {
        std::string msg = note_record_failure_locked(f);
        if (!msg.empty()) messages.push_back(std::move(msg));
      }
      batch.swap(pending_writes_);
    }
    if (observer_) {
      for (const std::string& msg : messages) observer_->record_failed(msg);
    }
    if (batch.empty()) return;
    failures.clear();
    std::lock_guard<std::mutex> lk(file_lock_);
    for (const PendingWrite& item : batch) write_pending_locked(item, failures);
  }
}

// The results and incident files are shared with the agent and only ever
// grow. A record that cannot be written is lost, but not silently: the run
// records the failure.
void Runner::write_pending_locked(const PendingWrite& item, std::vector<WriteFailure>& failures) {
  // A tester ending at once: what its run saw after that is no record.
  if (writes_closed_.load()) return;
  if (item.target != PendingWrite::Target::kRunFile) {
    const std::string path =
        item.target == PendingWrite::Target::kResults ? results_file_path(data_dir_) : cores_file_path(data_dir_);
    if (before_write_) before_write_();
    if (!append_jsonl_record(path, item.text)) failures.push_back({item.step, path, ""});
    return;
  }
  if (!run_file_) return;  // the run thread could not start: its run has no file
  if (!run_file_failed_) {
    if (before_write_) before_write_();
    std::string why = write_run_line(run_file_, item.text);
    if (!why.empty()) {
      run_file_failed_ = true;
      failures.push_back({item.step, "the run file " + run_file_path_, std::move(why)});
    }
  } else if (item.summary) {
    // Space may have come back. The line feed ends a line the failed write
    // may have cut; an empty line is passed over by every reader.
    if (before_write_) before_write_();
    write_run_line(run_file_, "\n" + item.text);
  }
  if (item.summary) run_file_.reset();
}

std::string Runner::note_record_failure_locked(const WriteFailure& failure) {
  if (!failed_records_.insert(failure.what).second) return "";
  std::string msg = "cannot write " + failure.what + (failure.why.empty() ? "" : ": " + failure.why);
  if (record_error_.empty()) record_error_ = msg;
  JsonWriter w;
  w.begin_object().kv("ev", "error").kv("msg", msg).end();
  emit_event_locked(failure.step, w.str());
  return msg;
}

std::string Runner::last_summary() {
  std::lock_guard<std::mutex> lk(state_lock_);
  return summary_text_;
}

std::string Runner::state_json(uint64_t since) {
  std::lock_guard<std::mutex> lk(state_lock_);
  return state_body(to_text(running_.load() ? RunStatus::kRunning : status_), run_id_, preset_ ? to_text(*preset_) : "",
                    current_step_, stop_temp_.load(), plan_text_, events_, since, steps_to_pass_over_locked());
}

std::string Runner::history_json() { return tester::history_json(runs_folder(data_dir_)); }

std::shared_ptr<HttpBodySource> Runner::open_report(const std::string& id) {
  return tester::open_report(runs_folder(data_dir_), id);
}

}  // namespace orvel::tester
