/*
 * Tests the worker's command-line parsing: defaults for no words, each option's value, dangling
 * and repeated options, how the test name picks the info, CPU or GPU kind, the bad-option and help
 * outcomes, the JSON of bad multiprocessor counts, and the built binary's exit codes and usage
 * text.
 */
#include "tester/worker/worker_args.h"

#include <gtest/gtest.h>

#include <map>

#include "common/json/json_writer.h"
#include "tester/worker/line_protocol.h"
#include "tests/support/test_support.h"

namespace orvel::tester {

namespace {
// No program name is put in front, so the first word is parsed as an option, as parse({"-h"})
// shows.
WorkerCommand parse(std::vector<const char*> words) {
  return parse_worker_args(static_cast<int>(words.size()), words.data());
}
}  // namespace

TEST(WorkerArgs, Parsing) {
  WorkerCommand d = parse({});
  EXPECT_EQ(d.outcome, WorkerParseOutcome::kRun);
  EXPECT_EQ(worker_kind(d), WorkerKind::kInfo);
  EXPECT_EQ(d.args.from, -1);
  EXPECT_EQ(d.args.seconds, 30);
  EXPECT_EQ(d.args.seed, 1u);

  WorkerCommand a = parse({"--test", "alu", "--sm", "5", "--seconds", "2.5", "--seed", "77",
                           "--passes", "3", "--max-gb", "0.5", "--path", "/t", "--label", "L",
                           "--device", "1"});
  EXPECT_EQ(a.args.test, "alu");
  EXPECT_EQ(a.args.from, 5);
  EXPECT_EQ(a.args.seconds, 2.5);
  EXPECT_EQ(a.args.seed, 77u);
  EXPECT_EQ(a.args.passes, 3);
  EXPECT_EQ(a.args.max_gb, 0.5);
  EXPECT_EQ(a.args.path, "/t");
  EXPECT_EQ(a.args.label, "L");
  EXPECT_EQ(a.args.device, 1);
  EXPECT_EQ(worker_kind(a), WorkerKind::kGpu);

  // A following word is taken as the value even when it looks like an option.
  EXPECT_EQ(parse({"--test", "--device"}).args.test, "--device");
  // An option with no word after it yields 0, not its default (-1 for from, 30 for seconds).
  EXPECT_EQ(parse({"--test", "alu", "--from"}).args.from, 0);
  EXPECT_EQ(parse({"--test", "alu", "--seconds"}).args.seconds, 0);
  EXPECT_EQ(parse({"--from", "3", "--from", "9"}).args.from, 9);
  EXPECT_EQ(worker_kind(parse({"--info", "--test", "alu"})), WorkerKind::kInfo);
  EXPECT_EQ(worker_kind(parse({"--test", "cpu_mix"})), WorkerKind::kCpu);
  EXPECT_EQ(worker_kind(parse({"--test", "ram"})), WorkerKind::kCpu);
  EXPECT_EQ(worker_kind(parse({"--test", "disk"})), WorkerKind::kCpu);
  // Only names such as cpu_mix, ram and disk go to the CPU side; plain "cpu" does not.
  EXPECT_EQ(worker_kind(parse({"--test", "cpu"})), WorkerKind::kGpu);
  EXPECT_EQ(parse({"--test", "alu", "--bogus", "--from", "3"}).outcome,
            WorkerParseOutcome::kBadOption);
  // The --from 3 after the unknown option is not applied, so from keeps its default -1.
  EXPECT_EQ(parse({"--test", "alu", "--bogus", "--from", "3"}).args.from, -1);
  EXPECT_EQ(parse({"-h"}).outcome, WorkerParseOutcome::kHelp);
  EXPECT_EQ(parse({"--help"}).outcome, WorkerParseOutcome::kHelp);
}

TEST(WorkerArgs, SmCounts) {
  JsonWriter w;
  w.begin_object();
  write_sm_counts(w, {{12, 3}, {2, 1}});
  w.end();
  // Keys come out in numeric order, 2 before 12, though as text "12" would sort first.
  EXPECT_EQ(w.str(), "{\"bad\":{\"2\":1,\"12\":3}}");
  JsonWriter e;
  e.begin_object();
  write_sm_counts(e, {});
  e.end();
  EXPECT_EQ(e.str(), "{\"bad\":{}}");
}

TEST(WorkerArgs, ExitCodesOfTheRealBinary) {
  auto bogus = run_program({ORVEL_GPU_EXE, "--worker", "--test", "alu", "--bogus"});
  // A bad option exits with 2 and help with 0; both print the same usage text.
  EXPECT_EQ(bogus.exit_code, 2);
  EXPECT_EQ(bogus.output, kWorkerUsage);
  auto help = run_program({ORVEL_GPU_EXE, "--worker", "-h"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_EQ(help.output, kWorkerUsage);
}

}  // namespace orvel::tester
