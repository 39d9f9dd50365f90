/*
 * Turns run status, verdict and stop reason into their texts and back, and decides how a finished
 * run ends. Each enum has one table that both to_text() and its parse function read. A text added
 * to a table is therefore both written and parsed.
 */
#include "tester/runner/run_outcome.h"

#include "common/base/enum_text.h"

namespace orvel::tester {

namespace {

constexpr EnumText<RunStatus> kStatusTexts[] = {
    {RunStatus::kIdle, "idle"}, {RunStatus::kRunning, "running"}, {RunStatus::kDone, "done"}};
constexpr EnumText<Verdict> kVerdictTexts[] = {
    {Verdict::kPass, "pass"}, {Verdict::kFail, "fail"}, {Verdict::kStopped, "stopped"}};
constexpr EnumText<StopReason> kReasonTexts[] = {{StopReason::kNone, ""},
                                                 {StopReason::kUser, "user"},
                                                 {StopReason::kTemperature, "temperature"},
                                                 {StopReason::kRecord, "record"},
                                                 {StopReason::kError, "error"}};

}  // namespace

const char* to_text(RunStatus status) { return enum_to_text(kStatusTexts, status); }
std::optional<RunStatus> parse_run_status(std::string_view text) { return enum_parse(kStatusTexts, text); }
const char* to_text(Verdict verdict) { return enum_to_text(kVerdictTexts, verdict); }
std::optional<Verdict> parse_verdict(std::string_view text) { return enum_parse(kVerdictTexts, text); }
const char* to_text(StopReason reason) { return enum_to_text(kReasonTexts, reason); }
std::optional<StopReason> parse_stop_reason(std::string_view text) { return enum_parse(kReasonTexts, text); }

// Order matters here: temp_stop together with fail gives {kFail, kTemperature}, while fail alone
// gives {kFail, kNone}. When both record_lost and step_error are set, the reason is "record",
// because that check comes first.
RunOutcome decide_verdict(bool temp_stop, bool stop_requested, bool fail, bool step_error, bool record_lost) {
  const Verdict stopped_or_fail = fail ? Verdict::kFail : Verdict::kStopped;
  if (temp_stop) return {stopped_or_fail, StopReason::kTemperature};
  if (stop_requested) return {stopped_or_fail, StopReason::kUser};
  if (fail) return {Verdict::kFail, StopReason::kNone};
  if (record_lost) return {Verdict::kStopped, StopReason::kRecord};
  if (step_error) return {Verdict::kStopped, StopReason::kError};
  return {Verdict::kPass, StopReason::kNone};
}

}  // namespace orvel::tester
