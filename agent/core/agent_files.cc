#include "agent/core/agent_files.h"

#include <cstdio>
#include <mutex>
#include <set>

#include "agent/core/agent_clock.h"
#include "agent/core/event_log.h"

namespace orvel::agent {
namespace {

// Where a report goes besides standard error: the journal and the clock
// that stamps its lines, both or neither.
struct ProblemSink {
  EventLog* events = nullptr;
  AgentClock* clock = nullptr;
};

struct ProblemLog {
  std::mutex mutex;
  ProblemSink sink;
  std::set<std::string> reported;           // paths already reported
  std::set<std::string> reported_failures;  // collector failures already reported
};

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
  return "";
}

void record(const ProblemSink& sink, const std::string& text) {
  std::fprintf(stderr, "orveld: %s\n", text.c_str());
  if (sink.events) sink.events->append({sink.clock->wall_s(), "warn", "agent", "start", text, 0, NAN});
}

void set_sink(const ProblemSink& sink) {
  ProblemLog& log = problem_log();
  std::lock_guard lock(log.mutex);
  log.sink = sink;
}

}  // namespace

std::string state_file_path(const std::string& state_dir, const char* name) { return state_dir + "/" + name; }

void set_problem_log(EventLog& events, AgentClock& clock) { set_sink({&events, &clock}); }

void clear_problem_log() { set_sink({}); }

bool read_agent_file(const std::string& path, size_t max_bytes, std::string* out) {
  const CappedRead outcome = read_capped_file(path, max_bytes, out);
  if (outcome == CappedRead::kRead) return true;
  report_unusable_file(path, outcome, max_bytes);
  return false;
}

void report_unusable_file(const std::string& path, CappedRead outcome, size_t max_bytes) {
  if (outcome == CappedRead::kRead || outcome == CappedRead::kMissing) return;
  ProblemLog& log = problem_log();
  ProblemSink sink;
  {
    std::lock_guard lock(log.mutex);
    if (!log.reported.insert(path).second) return;
    sink = log.sink;
  }
  record(sink, "Fișierul " + path + " " + problem_words(outcome, max_bytes) + "; îl ignor.");
}

void report_agent_problem(const std::string& text) {
  ProblemSink sink;
  {
    std::lock_guard lock(problem_log().mutex);
    sink = problem_log().sink;
  }
  record(sink, text);
}

void report_collector_failure(const std::string& what) {
  ProblemLog& log = problem_log();
  ProblemSink sink;
  {
    std::lock_guard lock(log.mutex);
    if (!log.reported_failures.insert(what).second) return;
    sink = log.sink;
  }
  record(sink, "O sursă de date a eșuat (" + what + "); valorile ei lipsesc.");
}

}  // namespace orvel::agent
