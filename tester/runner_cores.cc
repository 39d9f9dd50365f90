#include "common/tester_data/data_files.h"
#include "common/tester_data/records.h"
#include "tester/runner.h"

namespace orvel::tester {

// Both files are shared with the agent and only ever grow. A record that
// cannot be written is lost, but not silently: the run records the failure.
void Runner::append_result_locked(const std::string& line, const Step& step, const std::string& id) {
  std::string record = results_record(wall_seconds(), id, step.label, line);
  const std::string path = results_file_path(data_dir);
  bool written;
  {
    std::lock_guard<std::mutex> lk(file_lock);
    written = append_jsonl_record(path, record);
  }
  if (!written) note_record_failure_locked(current_step, path, "");
}

void Runner::append_core_record_locked(const std::string& record) {
  const std::string path = cores_file_path(data_dir);
  bool written;
  {
    std::lock_guard<std::mutex> lk(file_lock);
    written = append_jsonl_record(path, record);
  }
  if (!written) note_record_failure_locked(current_step, path, "");
}

}  // namespace orvel::tester
