// The worker's command line: orvel-gpu --worker [options].
#pragma once

#include <cstdint>
#include <string>

namespace orvel::tester {

struct WorkerArgs {
  std::string test;     // --test NAME
  int device = 0;       // --device N
  double seconds = 30;  // --seconds S
  uint32_t seed = 1;    // --seed N
  int from = -1;        // --from SM (also --sm); -1 = every unit
  int passes = 1;       // --passes N
  double max_gb = 0;    // --max-gb G; 0 = automatic
  std::string path;     // --path DIR
  std::string label;    // --label TEXT
};

enum class WorkerParseOutcome { kRun, kHelp, kBadOption };

struct WorkerCommand {
  WorkerArgs args;
  bool info = false;  // --info, or no test at all
  WorkerParseOutcome outcome = WorkerParseOutcome::kRun;
};

// Parses the words after "--worker" (argv[0] is the first of them).
WorkerCommand parse_worker_args(int argc, const char* const* argv);

// The five-line usage text, each line ending in LF.
extern const char kWorkerUsage[];

enum class WorkerKind { kInfo, kCpu, kGpu };
WorkerKind worker_kind(const WorkerCommand& cmd);

// Parses, hands over to the worker entry point and returns its exit code.
// Bad options print the usage on standard output: 2, or 0 for --help / -h.
int worker_main(int argc, const char* const* argv);

}  // namespace orvel::tester
