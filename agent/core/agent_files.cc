/*
 * Joins state-folder paths and wraps the platform's capped readers, so that any outcome other than
 * a usable read is reported once through the problem log and returned as false.
 */
#include "agent/core/agent_files.h"

#include "agent/core/problem_log.h"

namespace orvel::agent {

// A plain join with no separator check: "/var/lib/orvel" and kAlertsFile give
// "/var/lib/orvel/alerts.jsonl".
std::string state_file_path(const std::string& state_dir, const char* name) { return state_dir + "/" + name; }

bool read_agent_file(const std::string& path, size_t max_bytes, std::string* out) {
  const CappedRead outcome = read_capped_file(path, max_bytes, out);
  if (outcome == CappedRead::kRead) return true;
  report_unusable_file(path, outcome, max_bytes);
  return false;
}

bool read_agent_records(const std::string& path, size_t max_bytes, std::string* out) {
  bool cut = false;
  const CappedRead outcome = read_file_head(path, max_bytes, out, &cut);
  if (outcome != CappedRead::kRead) {
    report_unusable_file(path, outcome, max_bytes);
    return false;
  }
  // A cut read still returns true, because the whole records before the cap are used.
  if (cut) report_cut_file(path, max_bytes);
  return true;
}

}  // namespace orvel::agent
