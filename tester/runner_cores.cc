#include "common/tester_data/data_files.h"
#include "common/tester_data/records.h"
#include "tester/runner.h"

namespace orvel::tester {

// Both files are shared with the agent and only ever grow; a record that
// cannot be written is lost without a report.
void Runner::append_result(const std::string& line, const Step& step, const std::string& id) {
  std::string record = results_record(wall_seconds(), id, step.label, line);
  std::lock_guard<std::mutex> lk(file_lock);
  append_jsonl_record(results_file_path(data_dir), record);
}

void Runner::append_core_record(const std::string& record) {
  std::lock_guard<std::mutex> lk(file_lock);
  append_jsonl_record(cores_file_path(data_dir), record);
}

}  // namespace orvel::tester
