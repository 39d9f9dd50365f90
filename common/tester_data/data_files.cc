#include "common/tester_data/data_files.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/base/num_parse.h"
#include "common/base/text.h"
#include "common/json/json_check.h"
#include "common/tester_data/line_files.h"
#include "platform/append_record.h"
#include "platform/atomic_file.h"
#include "platform/small_file.h"

namespace orvel {

namespace {

// A line longer than this is no record of ours; the reader drops it without
// holding it whole.
constexpr size_t kMaxRecordBytes = 1 << 20;
// A reset-time file holds one number.
constexpr size_t kMaxResetFileBytes = 4096;

}  // namespace

std::string cores_file_path(const std::string& data_dir) { return data_dir + "/" + kCoresFile; }
std::string results_file_path(const std::string& data_dir) { return data_dir + "/" + kResultsFile; }
std::string smmap_file_path(const std::string& data_dir) { return data_dir + "/" + kSmMapFile; }

bool is_core_device_class(std::string_view dev) {
  return dev == "gpu" || dev == "cpu" || dev == "ram" || dev == "disk";
}

bool append_jsonl_record(const std::string& path, std::string_view record) {
  return append_record_line(path.c_str(), record);
}

std::string cores_reset_path(const std::string& data_dir, const std::string& dev) {
  if (dev.empty() || dev == "gpu") return data_dir + "/cores-reset.txt";
  return data_dir + "/cores-reset-" + dev + ".txt";
}

double read_reset_time(const std::string& data_dir, const std::string& dev) {
  std::string text;
  read_small_file(cores_reset_path(data_dir, dev), &text, kMaxResetFileBytes);
  double t = parse_double(text.c_str());
  // "nan" and "inf" read as numbers but have no JSON form.
  return std::isfinite(t) ? t : 0;
}

std::string write_reset_time(const std::string& data_dir, const std::string& dev, double seconds) {
  char text[64];
  int len = std::snprintf(text, sizeof text, "%.3f\n", seconds);
  // Both programs read the file, whichever of them wrote it.
  return write_file_atomically(cores_reset_path(data_dir, dev), std::string_view(text, static_cast<size_t>(len)),
                               0644);
}

std::string wall_time_json(double seconds) {
  // 400 bytes hold the whole "%f" text of any double.
  char text[400];
  std::snprintf(text, sizeof text, "%f", std::isfinite(seconds) ? seconds : 0.0);
  return text;
}

std::vector<std::string> last_json_object_lines(const std::string& path, size_t limit) {
  LineScan scan;
  scan.limit = limit;
  scan.max_line_bytes = kMaxRecordBytes;
  // Outside bytes go into answers unchanged: they must be one JSON object
  // and UTF-8 through and through.
  return last_lines_where(path, scan, [](std::string_view line) { return is_json_object(line) && is_valid_utf8(line); });
}

}  // namespace orvel
