// The agent's reports of its own problems: a state or configuration file that
// is there but cannot be used, a save that failed, a collector that threw.
// Each goes to standard error and, once the program has set where notes go
// (set_problem_log in event_log.h), to the event log as a warning.
//
// Thread-safe. Callers must not hold the event log's lock (reporting
// appends to the log).
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "platform/small_file.h"

namespace orvel::agent {

// Where reports go besides standard error: `note` gets each report's text.
// It must stay usable until clear_problem_log(); it is called without the
// problem log's lock held. Set at start-up, before other threads run.
void set_problem_note(std::function<void(const std::string& text)> note);
// Reports go to standard error only again.
void clear_problem_log();

// Reports a read outcome that is neither a success nor a missing file, once
// per path (for callers that read with their own reader).
void report_unusable_file(const std::string& path, CappedRead outcome, size_t max_bytes);

// Reports that only the records in the first max_bytes of the file at
// `path` are used (a file of records grown past its cap), once per path.
void report_cut_file(const std::string& path, size_t max_bytes);

// Reports a problem the user should know of (a save that failed): a warning
// in the event log and a line on standard error. Every call reports.
void report_agent_problem(const std::string& text);

// Reports that a collector threw (`what` is the exception's text): once per
// distinct text, so a collector that fails on every pass does not flood the
// event log.
void report_collector_failure(const std::string& what);

}  // namespace orvel::agent
