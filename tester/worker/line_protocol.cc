#include "tester/worker/line_protocol.h"

#include <cstdio>

#include "common/json/json_writer.h"
#include "platform/exit_now.h"

namespace orvel::tester {

void emit_line(std::string_view text) {
  const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
                       std::fputc('\n', stdout) != EOF && std::fflush(stdout) == 0;
  // Nobody reads the lines any more (the runner died or closed its end): go
  // now. What the test holds (threads, memory, the disk test's file, which
  // has no name) ends with the process.
  if (!written) exit_now(kOutputLostExitCode);
}

void write_error(const LineSink& sink, const std::string& msg) {
  JsonWriter w;
  w.begin_object().kv("ev", "error").kv("msg", msg).end();
  sink(w.str());
}

std::string crash_line(const Crash& crash) {
  JsonWriter w;
  w.begin_object()
      .kv("ev", "crash")
      .kv("kind", crash.kind)
      .kv("target", crash.target)
      .kv("msg", crash.msg)
      .end();
  return w.str();
}

void end_step(const LineSink& sink, std::string_view line, int code) {
  sink(line);
  exit_now(code);
}

void write_sm_counts(JsonWriter& w, const std::map<int, unsigned long long>& counts) {
  w.key("bad").begin_object();
  for (const auto& [sm, count] : counts) w.kv(std::to_string(sm).c_str(), count);
  w.end();
}

}  // namespace orvel::tester
