/*
 * Keeps the process-wide problem log: one lazily built record holds the note sink and two sets of
 * things already reported, all under one mutex. Each report takes the mutex only to check or
 * record a repeat and to copy the sink. It then writes to standard error and calls the sink after
 * releasing the mutex. Unusable-file and cut-file reports share one set of paths, so each path is
 * reported at most once in total.
 */
#include "agent/core/problem_log.h"

#include <cstdio>
#include <mutex>
#include <set>
#include <utility>

namespace orvel::agent {
namespace {

using ProblemNote = std::function<void(const std::string& text)>;

struct ProblemLog {
  std::mutex mutex;
  ProblemNote note;                         // empty: standard error only
  std::set<std::string> reported;           // paths already reported
  std::set<std::string> reported_failures;  // collector failures already reported
};

// A function-local static, built once on first use even when threads race.
ProblemLog& problem_log() {
  static ProblemLog log;
  return log;
}

// The Romanian words for the journal (the dashboard shows them).
std::string problem_words(CappedRead outcome, size_t max_bytes) {
  // kRead and kMissing give an empty text; report_unusable_file returns before asking for them.
  switch (outcome) {
    case CappedRead::kNotRegular: return "nu este un fișier obișnuit";
    case CappedRead::kTooLarge: return "are peste " + std::to_string(max_bytes) + " octeți";
    case CappedRead::kFailed: return "nu poate fi citit";
    case CappedRead::kRead:
    case CappedRead::kMissing: break;
  }
  return "";
}

// Standard error always gets the line; the note is called only when one is set.
void record(const ProblemNote& note, const std::string& text) {
  std::fprintf(stderr, "orveld: %s\n", text.c_str());
  if (note) note(text);
}

// Reports `text` unless a report about the file at `path` was made before.
void report_file_once(const std::string& path, const std::string& text) {
  ProblemLog& log = problem_log();
  ProblemNote note;
  {
    std::lock_guard lock(log.mutex);
    // insert reports false for a path already present. Because both file reports use this set, a
    // path that was reported as unusable never gets a later cut report.
    if (!log.reported.insert(path).second) return;
    // The copy lets the note run after the lock is released, so a slow note does not hold up other
    // reporters, and a note that reports again does not deadlock on this non-recursive mutex.
    note = log.note;
  }
  record(note, text);
}

}  // namespace

void set_problem_note(ProblemNote note) {
  ProblemLog& log = problem_log();
  std::lock_guard lock(log.mutex);
  log.note = std::move(note);
}

// nullptr leaves an empty std::function, which record skips.
void clear_problem_log() { set_problem_note(nullptr); }

void report_unusable_file(const std::string& path, CappedRead outcome, size_t max_bytes) {
  if (outcome == CappedRead::kRead || outcome == CappedRead::kMissing) return;
  // Example: limits.conf of kTooLarge with a cap of 65536 gives one message that names the path
  // and 65536.
  report_file_once(path, "Fișierul " + path + " " + problem_words(outcome, max_bytes) + "; îl ignor.");
}

void report_cut_file(const std::string& path, size_t max_bytes) {
  const std::string cap = std::to_string(max_bytes);
  report_file_once(
      path, "Fișierul " + path + " are peste " + cap + " octeți; folosesc doar înregistrările din primii " + cap + ".");
}

void report_agent_problem(const std::string& text) {
  ProblemLog& log = problem_log();
  ProblemNote note;
  {
    std::lock_guard lock(log.mutex);
    note = log.note;
  }
  record(note, text);
}

void report_collector_failure(const std::string& what) {
  ProblemLog& log = problem_log();
  ProblemNote note;
  {
    std::lock_guard lock(log.mutex);
    // Deduplicated by exact text, so the same collector failing with a different message is
    // reported again.
    if (!log.reported_failures.insert(what).second) return;
    note = log.note;
  }
  record(note, "O sursă de date a eșuat (" + what + "); valorile ei lipsesc.");
}

}  // namespace orvel::agent
