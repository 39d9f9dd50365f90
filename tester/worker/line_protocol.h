// The worker's line protocol: one compact JSON object per line on standard
// output, "ev" first, flushed line by line. Only the main thread writes.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "tester/worker/line_sink.h"

namespace orvel {
struct JsonWriter;
}  // namespace orvel

namespace orvel::tester {

// Exit code of a worker whose output could not be written (its runner is
// gone): the code a shell shows for a process ended by SIGPIPE, which the
// worker ignores only so that it can end on its own terms.
inline constexpr int kOutputLostExitCode = 141;
// Exit code after a crash line.
inline constexpr int kCrashExitCode = 3;

// The text, one LF, flush. When the line cannot be written the process ends
// at once with kOutputLostExitCode.
void emit_line(std::string_view text);

// {"ev":"error","msg":msg}
void write_error(const LineSink& sink, const std::string& msg);

// A failure that ends the step: a launch, a synchronisation or a copy the
// test depends on failed, so the GPU may be in any state. The test returns
// it; the step writes it as {"ev":"crash","kind":kind,"target":target,
// "msg":msg} and the process ends with kCrashExitCode.
struct Crash {
  std::string kind;
  int target = -1;
  std::string msg;
};
std::string crash_line(const Crash& crash);

// {"ev":"end"}
inline constexpr std::string_view kEndLine = R"({"ev":"end"})";

// Writes `line` through the sink and ends the process at once with `code`
// (no clean-up of GPU resources).
[[noreturn]] void end_step(const LineSink& sink, std::string_view line, int code);

// "bad":{"<sm>":count,...} in ascending SM order, into an open object.
void write_sm_counts(JsonWriter& w, const std::map<int, unsigned long long>& counts);

}  // namespace orvel::tester
