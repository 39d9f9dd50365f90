// The status of the Runner and the verdict of a finished run, with their
// texts in the state body and the summary.
#pragma once

#include <optional>
#include <string_view>

namespace orvel::tester {

enum class RunStatus { kIdle, kRunning, kDone };
// "idle", "running", "done": the state body's "status".
const char* to_text(RunStatus status);
std::optional<RunStatus> parse_run_status(std::string_view text);

enum class Verdict { kPass, kFail, kStopped };
// "pass", "fail", "stopped": the summary's "verdict".
const char* to_text(Verdict verdict);
std::optional<Verdict> parse_verdict(std::string_view text);

// Why a run did not simply end: kNone for a run that ran to its end.
enum class StopReason { kNone, kUser, kTemperature, kRecord, kError };
// "", "user", "temperature", "record", "error": the summary's "reason".
const char* to_text(StopReason reason);
std::optional<StopReason> parse_stop_reason(std::string_view text);

struct RunOutcome {
  Verdict verdict = Verdict::kPass;
  StopReason reason = StopReason::kNone;
};

// Verdict and reason of a finished run, first match wins: a temperature stop,
// a user stop, then the run's own outcome. `fail` (an error was found) turns
// "stopped" and "pass" into "fail"; without it a record that could not be
// written (`record_lost`) gives "stopped" with reason "record", and a step
// that ended with status "error" "stopped" with reason "error": such runs
// prove nothing.
RunOutcome decide_verdict(bool temp_stop, bool stop_requested, bool fail, bool step_error, bool record_lost);

}  // namespace orvel::tester
