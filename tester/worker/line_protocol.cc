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

void emit_error(const std::string& msg) {
  JsonWriter w;
  w.begin_object().kv("ev", "error").kv("msg", msg).end();
  emit_line(w.str());
}

void emit_crash(const std::string& kind, int target, const std::string& msg) {
  JsonWriter w;
  w.begin_object().kv("ev", "crash").kv("kind", kind).kv("target", target).kv("msg", msg).end();
  emit_line(w.str());
  exit_now(3);
}

void emit_end() {
  emit_line("{\"ev\":\"end\"}");
  exit_now(0);
}

void write_sm_counts(JsonWriter& w, const std::map<int, unsigned long long>& counts) {
  w.key("bad").begin_object();
  for (const auto& [sm, count] : counts) w.kv(std::to_string(sm).c_str(), count);
  w.end();
}

}  // namespace orvel::tester
