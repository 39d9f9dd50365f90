#include "common/tester_data/data_files.h"
#include "common/tester_data/smmap.h"
#include "common/wall_clock.h"
#include "tester/data/cores_answer.h"
#include "tester/runner/runner.h"

namespace orvel::tester {

void Runner::load_smmap() {
  std::map<std::string, int> table = read_smmap(data_dir_);
  std::lock_guard<std::mutex> lk(file_lock_);
  sm_locations_ = std::move(table);
}

std::string Runner::cores_json() {
  CoresView view;
  {
    std::lock_guard<std::mutex> lk(file_lock_);
    view.sm_locations = sm_locations_;
  }
  view.resets = read_core_resets(data_dir_);
  // Without the file lock: the ledger takes only whole lines, so a record
  // being appended waits for the next answer.
  view.records = cores_ledger_.read(view.resets);
  return cores_body(view);
}

std::string Runner::reset_cores(const std::string& dev) {
  // Only the known classes: this also keeps the text out of the file name.
  if (!is_core_device_class(dev)) return "";
  // No lock: the file is replaced whole by a rename, and a slow disk must
  // hold up neither the run nor the other requests.
  const std::string error = write_reset_time(data_dir_, dev, wall_seconds());
  return error.empty() ? "" : kResetWriteRefusal + error;
}

}  // namespace orvel::tester
