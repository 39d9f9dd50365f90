/*
 * Supplies the sink that hands each protocol line to emit_line on standard output.
 */
#include "tester/worker/line_sink.h"

#include "tester/worker/line_protocol.h"

namespace orvel::tester {

LineSink stdout_line_sink() {
  return [](std::string_view line) { emit_line(line); };
}

}  // namespace orvel::tester
