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
  view.reset_gpu = read_reset_time(data_dir_, "gpu");
  view.reset_cpu = read_reset_time(data_dir_, "cpu");
  view.reset_ram = read_reset_time(data_dir_, "ram");
  view.reset_disk = read_reset_time(data_dir_, "disk");
  // Read without the lock: a line being appended fails the reader's test.
  view.incidents = last_json_object_lines(cores_file_path(data_dir_), kCoresIncidentLines);
  view.results = last_json_object_lines(results_file_path(data_dir_), kCoresResultLines);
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
