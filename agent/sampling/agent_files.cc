/*
 * Reports agent problems on stderr and, once set_problem_log has given a path, in the event log.
 * Reports about unusable files are made once per path, and collector failures once per text. These
 * sets last for the process, in one function-local ProblemLog guarded by its mutex. Every report
 * copies events_path under the lock and writes only after releasing it, so slow output never holds
 * the mutex.
 */
#include "agent/sampling/agent_files.h"

#include <cstdio>
#include <mutex>
#include <set>

#include "agent/sampling/event_log.h"
#include "common/wall_clock.h"

namespace orvel::agent {
namespace {

struct ProblemLog {
  std::mutex mutex;
  std::string events_path;
  std::set<std::string> reported;            // paths already reported
  std::set<std::string> reported_failures;  // collector failures already reported
};

// A function-local static, built on first use and shared by every caller and thread.
ProblemLog& problem_log() {
  static ProblemLog log;
  return log;
}

// The Romanian words for the journal (the dashboard shows them).
std::string problem_words(CappedRead outcome, size_t max_bytes) {
  switch (outcome) {
    case CappedRead::kNotRegular: return "nu este un fișier obișnuit";
    case CappedRead::kTooLarge: return "are peste " + std::to_string(max_bytes) + " octeți";
    case CappedRead::kFailed: return "nu poate fi citit";
    case CappedRead::kRead:
    case CappedRead::kMissing: break;
  }
  // Never reached from report_unusable_file, which returns early for kRead and kMissing.
  return "";
}

void record(const std::string& events_path, const std::string& text) {
  std::fprintf(stderr, "orveld: %s\n", text.c_str());
  // An empty events_path, before set_problem_log or when it was given "", leaves the report on
  // stderr only.
  if (!events_path.empty()) append_event(events_path, {wall_seconds(), "warn", "agent", "start", text, 0, NAN});
}

}  // namespace

void set_problem_log(const std::string& events_path) {
  ProblemLog& log = problem_log();
  std::lock_guard lock(log.mutex);
  log.events_path = events_path;
}

bool read_agent_file(const std::string& path, size_t max_bytes, std::string* out) {
  const CappedRead outcome = read_capped_file(path, max_bytes, out);
  // Only kRead succeeds; a missing file also returns false, but report_unusable_file stays silent
  // about it.
  if (outcome == CappedRead::kRead) return true;
  report_unusable_file(path, outcome, max_bytes);
  return false;
}

void report_unusable_file(const std::string& path, CappedRead outcome, size_t max_bytes) {
  if (outcome == CappedRead::kRead || outcome == CappedRead::kMissing) return;
  ProblemLog& log = problem_log();
  std::string events_path;
  {
    std::lock_guard lock(log.mutex);
    // A path already in the set is never reported again, even with a different outcome or
    // max_bytes.
    if (!log.reported.insert(path).second) return;
    events_path = log.events_path;
  }
  record(events_path, "Fișierul " + path + " " + problem_words(outcome, max_bytes) + "; îl ignor.");
}

void report_agent_problem(const std::string& text) {
  std::string events_path;
  {
    std::lock_guard lock(problem_log().mutex);
    events_path = problem_log().events_path;
  }
  record(events_path, text);
}

void report_collector_failure(const std::string& what) {
  ProblemLog& log = problem_log();
  std::string events_path;
  {
    std::lock_guard lock(log.mutex);
    if (!log.reported_failures.insert(what).second) return;
    events_path = log.events_path;
  }
  record(events_path, "O sursă de date a eșuat (" + what + "); valorile ei lipsesc.");
}

}  // namespace orvel::agent
