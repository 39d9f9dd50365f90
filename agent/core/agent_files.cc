#include "agent/core/agent_files.h"

#include "agent/core/problem_log.h"

namespace orvel::agent {

std::string state_file_path(const std::string& state_dir, const char* name) { return state_dir + "/" + name; }

bool read_agent_file(const std::string& path, size_t max_bytes, std::string* out) {
  const CappedRead outcome = read_capped_file(path, max_bytes, out);
  if (outcome == CappedRead::kRead) return true;
  report_unusable_file(path, outcome, max_bytes);
  return false;
}

}  // namespace orvel::agent
