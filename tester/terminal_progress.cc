/*
 * Prints a run's progress for terminal mode as a RunObserver. It writes the step counter, a chosen
 * subset of worker lines verbatim, incidents and crashes on standard output, and write failures on
 * standard error. Every print is flushed so that lines appear at once even when output is piped.
 */
#include "tester/terminal_progress.h"

#include <cstdio>

#include "common/json/flat_json.h"

namespace orvel::tester {

namespace {

// The worker lines that terminal mode echoes.
bool echoed(std::string_view ev, const std::string& line) {
  if (ev == "result" || ev == "crash" || ev == "error" || ev == "perf" || ev == "memerr") return true;
  // An iso line is echoed only when it reports mismatches; a missing field reads 0 and is not
  // echoed.
  return ev == "iso" && json_get_number(line, "mismatch", 0) != 0;
}

}  // namespace

void TerminalProgress::step_started(size_t index, size_t count, const Step& step) {
  // index is zero-based, so index 0 of 5 steps prints [1/5].
  std::printf("[%zu/%zu] %s\n", index + 1, count, step.label.c_str());
  std::fflush(stdout);
}

void TerminalProgress::worker_line(std::string_view ev, const std::string& line) {
  if (!echoed(ev, line)) return;
  std::printf("    %s\n", line.c_str());
  std::fflush(stdout);
}

void TerminalProgress::incident(const Incident& i) {
  if (i.cpu) {
    std::printf("    ! procesor: firul %d %s (%s)\n", i.unit, i.crash ? "a blocat testul" : "a dat rezultate greșite",
                i.step_label.c_str());
  } else {
    std::printf("    ! %s SM %d  la %.1f s, %s, %.0f MHz, %.0f C\n", i.crash ? "blocare" : "eroare", i.unit, i.t_s,
                i.step_label.c_str(), i.readings.clock_mhz, i.readings.temp_c);
  }
  std::fflush(stdout);
}

void TerminalProgress::crashed(int target) {
  // A negative target means no SM was named, so only the bare word is printed.
  if (target >= 0) {
    std::printf("    CRASH on SM %d\n", target);
  } else {
    std::printf("    CRASH\n");
  }
  std::fflush(stdout);
}

void TerminalProgress::record_failed(const std::string& message) {
  std::fprintf(stderr, "orvel-gpu: %s\n", message.c_str());
  std::fflush(stderr);
}

}  // namespace orvel::tester
