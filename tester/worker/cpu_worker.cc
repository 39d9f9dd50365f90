/*
 * Runs the one worker test named by `args.test` on the caller's thread: it emits a start line,
 * dispatches to the RAM, disk or CPU test, and closes with an end line. An unknown name emits an
 * error line and returns 2 without the end line.
 */
#include <algorithm>

#include "common/json/json_writer.h"
#include "platform/process_tuning.h"
#include "tester/worker/cpu_tests.h"
#include "tester/worker/disk_test.h"
#include "tester/worker/line_protocol.h"
#include "tester/worker/ram_test.h"
#include "tester/worker/worker_entry.h"

namespace orvel::tester {

int run_cpu_worker(const WorkerArgs& args) {
  ignore_sigpipe();
  {
    JsonWriter w;
    w.begin_object().kv("ev", "start").kv("test", args.test).end();
    emit_line(w.str());
  }
  const std::string& t = args.test;
  if (t == "ram") {
    prefer_as_oom_victim();
    // A pass count of zero or below still runs one pass.
    test_ram(std::max(args.passes, 1), args.max_gb, args.seed);
  } else if (t == "disk") {
    test_disk(args.path, args.label, args.max_gb);
  } else if (t == "cpu_mix" || t == "cpu_gemm") {
    // The suffix after the 4-character "cpu_" prefix is passed, e.g. "gemm" from "cpu_gemm".
    cpu_all(t.substr(4), args.seconds, args.seed);
  } else if (t == "cpu_single_mix" || t == "cpu_single_gemm") {
    // The prefix "cpu_single_" is 11 characters, so "cpu_single_mix" passes "mix".
    cpu_single(t.substr(11), args.seconds, args.seed, args.from);
  } else {
    emit_error("unknown test " + t);
    return 2;
  }
  emit_end();
}

}  // namespace orvel::tester
