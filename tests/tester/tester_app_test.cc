// orvel-gpu's entry point: options, usage, the data folder, the terminal mode.
#include "tester/tester_app.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <filesystem>

#include "common/base/text.h"
#include "common/json/flat_json.h"
#include "common/json/json_check.h"
#include "tester/plan/catalog.h"
#include "tester/runner/runner.h"
#include "tester/tester_version.h"
#include "tests/support/test_support.h"
#include "tests/tester/runner/runner_test_peer.h"

namespace orvel::tester {

namespace fs = std::filesystem;

namespace {

// Output of one orvel-gpu run, with standard output and standard error compared separately;
// exit_code stays -1 until a result fills it.
struct Split {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs orvel-gpu with standard output and standard error kept apart.
Split run_tester(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
  TempDir tmp;
  // The script sends its standard error to $ERR_FILE and then execs the program. "sh" fills $0, so
  // "$@" is the program path followed by the caller's words, and the exit code seen is the
  // program's own.
  std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$@\" 2>\"$ERR_FILE\"", "sh", ORVEL_GPU_EXE};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> full_env = env;
  // The file path reaches the script through the environment, so the script string never has to
  // quote it.
  full_env.push_back("ERR_FILE=" + tmp.file("err"));
  ProgramResult r = run_program(argv, full_env);
  // tmp is removed when the function returns, so the error file has to be read into the result
  // here.
  return {r.exit_code, r.output, read_test_file(tmp.file("err"))};
}

}  // namespace

// Options are read left to right: each word is applied until help, version or an unknown word ends
// the parse. Values set before that word stay and later words are ignored, so "--data x --worker"
// keeps data "x" and "-h --version" gives help.
TEST(TesterApp, OptionsLeftToRight) {
  // Each row gives the words and every field expected afterwards; the row with no words fixes the
  // defaults: port 7880, empty run and data, stop temperature 87.
  struct Case {
    std::vector<std::string> words;
    OptionsOutcome outcome;
    std::string run;
    int port;
    std::string data;
    double stop_temp;
  } cases[] = {
      {{}, OptionsOutcome::kRun, "", 7880, "", 87},
      {{"--run", "rapid", "--device", "1", "--stop-temp", "70.5", "--data", "d"}, OptionsOutcome::kRun, "rapid", 7880,
       "d", 70.5},
      {{"--port"}, OptionsOutcome::kRun, "", 0, "", 87},
      {{"--run"}, OptionsOutcome::kRun, "", 7880, "", 87},
      {{"--port", "--version"}, OptionsOutcome::kRun, "", 0, "", 87},  // the value is taken whatever it is
      {{"--port", "99999999999"}, OptionsOutcome::kRun, "", INT32_MAX, "", 87},
      {{"--run", "x", "--version"}, OptionsOutcome::kVersion, "x", 7880, "", 87},
      {{"-h", "--version"}, OptionsOutcome::kHelp, "", 7880, "", 87},
      {{"--help"}, OptionsOutcome::kHelp, "", 7880, "", 87},
      {{"rapid", "--version"}, OptionsOutcome::kBadOption, "", 7880, "", 87},
      {{"--data", "x", "--worker"}, OptionsOutcome::kBadOption, "", 7880, "x", 87},
      {{"--Run", "x"}, OptionsOutcome::kBadOption, "", 7880, "", 87},
  };
  for (const Case& c : cases) {
    // A fresh TesterOptions for each row, so every field check measures only that row's words.
    TesterOptions o;
    std::string words;
    // The words joined by spaces label each failure with its row.
    for (const auto& w : c.words) words += w + " ";
    EXPECT_EQ(parse_tester_options(c.words, o), c.outcome) << words;
    EXPECT_EQ(o.run, c.run) << words;
    // For --port, a missing value gives 0, a following option word is taken as the value and also
    // gives 0, and 99999999999 is clamped to INT32_MAX.
    EXPECT_EQ(o.port, c.port) << words;
    EXPECT_EQ(o.data, c.data) << words;
    // Exact comparison of doubles holds because 70.5 and 87 are exactly representable.
    EXPECT_EQ(o.stop_temp, c.stop_temp) << words;
  }
  TesterOptions o;
  // An address, --no-browser and a NaN stop temperature are all accepted with kRun; the parse
  // passes NaN through unchanged.
  ASSERT_EQ(parse_tester_options({"--bind", "0.0.0.0", "--no-browser", "--stop-temp", "nan"}, o),
            OptionsOutcome::kRun);
  EXPECT_EQ(o.bind, "0.0.0.0");
  EXPECT_TRUE(o.no_browser);
  EXPECT_TRUE(std::isnan(o.stop_temp));  // start() holds it at 60
}

// Only a forward slash separates folders, so the prefixes "a", "a/b\\c" and "a/b\\c/d" are created
// in turn; the trailing slash adds nothing.
TEST(TesterApp, DataFolderIsCreatedPrefixByPrefix) {
  TempDir dir;
  create_data_folder(dir.file("a/b\\c/d/"));
  EXPECT_TRUE(fs::is_directory(dir.file("a/b\\c/d")));
  EXPECT_FALSE(fs::exists(dir.file("a/b")));  // a backslash separates nothing here
  write_file(dir.file("file"), "x");
  create_data_folder(dir.file("file/sub"));  // failures are ignored
  // The regular file keeps its content, so the failed attempt did not replace it with a folder.
  EXPECT_EQ(read_test_file(dir.file("file")), "x");
}

TEST(TesterApp, VersionUsageAndUnknownWords) {
  // Words before --version are still parsed, and --device 3 does not stop the version from
  // printing with exit 0.
  Split v = run_tester({"--device", "3", "--version"});
  EXPECT_EQ(v.exit_code, 0);
  EXPECT_EQ(v.out, std::string(kTesterVersion) + "\n");
  EXPECT_EQ(v.out, "orvel-gpu 1.2.1-beta\n");

  // The usage text is the banner, a blank line, then fixed lines; help and bad words must both
  // print exactly this on standard output.
  const std::string usage = std::string(kTesterBanner) +
                            "\n\n"
                            "  orvel-gpu                      open the app (http://localhost:7880)\n"
                            "  orvel-gpu --run rapid|complet|maxim [--device N] [--stop-temp C]\n"
                            "                                 run a test plan in the terminal (exit 0 = pass)\n"
                            "  --port N  --bind ADDR  --no-browser  --data DIR  --version\n";
  EXPECT_EQ(tester_usage_text(), usage);
  struct Case {
    std::vector<std::string> args;
    int code;
  } cases[] = {{{"--help"}, 0}, {{"-h"}, 0}, {{"frobnicate", "--version"}, 2}, {{"--run", "rapid", "--worker"}, 2}};
  for (const Case& c : cases) {
    Split r = run_tester(c.args);
    EXPECT_EQ(r.exit_code, c.code) << c.args[0];
    EXPECT_EQ(r.out, usage) << c.args[0];
    EXPECT_EQ(r.err, "") << c.args[0];
  }
}

// The terminal mode prints the banner and the information body before it
// refuses a plan; the refusal goes to standard error with exit code 2.
TEST(TesterApp, TerminalModeRefusals) {
  TempDir dir;
  struct Case {
    const char* plan;
    std::string err;
  } cases[] = {
      {"nope", "orvel-gpu: unknown test plan\n"},
      {"lista", "orvel-gpu: no test selected\n"},  // no test list in this mode
  };
  for (const Case& c : cases) {
    Split r = run_tester({"--run", c.plan, "--data", dir.file("data")}, {"LD_LIBRARY_PATH=/nonexistent"});
    EXPECT_EQ(r.exit_code, 2) << c.plan;
    EXPECT_EQ(r.err, c.err);
    // The output must begin with the banner, a blank line and a JSON object whose first key is
    // "app", so the information body is out before the plan is judged.
    ASSERT_EQ(r.out.rfind(std::string(kTesterBanner) + "\n\n{\"app\":\"orvel-gpu\"", 0), 0u) << r.out;
    std::vector<std::string> lines = split_lines(r.out);
    // Four entries: banner, blank line, the JSON object, and an empty last entry from split_lines.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_TRUE(is_json_object(lines[2]));
    EXPECT_EQ(lines[3], "");
  }
  // data/runs exists even though every plan here was refused, so the folder is set up before the
  // plan is checked.
  EXPECT_TRUE(fs::is_directory(dir.file("data/runs")));

  // Without a CUDA driver the GPU plans are refused with the probe's error.
  Split r = run_tester({"--run", "rapid", "--data", dir.file("data")}, {"LD_LIBRARY_PATH=/nonexistent"});
  EXPECT_EQ(r.exit_code, 2);
  // The error text comes from the "error" field of the JSON on standard output, and standard error
  // must repeat it after the orvel-gpu prefix.
  std::string error = json_get_string(r.out, "error");
  ASSERT_FALSE(error.empty()) << r.out;
  EXPECT_EQ(r.err, "orvel-gpu: " + error + "\n");
}

// A plan whose record cannot be written does not run: exit 2 and the reason
// on standard error.
TEST(TesterApp, TerminalModeRefusesARunItCannotRecord) {
  ScratchFs scratch(1 << 20);
  if (!scratch.mounted()) GTEST_SKIP() << "mounting a file system is not permitted here";
  // data/runs is made before the file system turns read-only, so what fails is the run file, not
  // the folder.
  ASSERT_TRUE(fs::create_directories(scratch.file("data/runs")));
  ASSERT_TRUE(scratch.make_read_only());
  Split r = run_tester({"--run", "tot", "--data", scratch.file("data")}, {"LD_LIBRARY_PATH=/nonexistent"});
  EXPECT_EQ(r.exit_code, 2);
  // The message starts with a path under data/runs/ and ends with the system's error text.
  EXPECT_EQ(r.err.rfind("orvel-gpu: cannot create the run file " + scratch.file("data/runs/"), 0), 0u) << r.err;
  EXPECT_NE(r.err.find(": Read-only file system\n"), std::string::npos) << r.err;
}

// CPU and RAM steps of the catalog run on the real worker without any GPU:
// their results reach the summary and results.jsonl.
TEST(TesterApp, CpuAndRamStepsWithoutAGpu) {
  PlanInputs in;
  in.hw_threads = 2;
  // Two hardware threads and three names give four steps, whose arguments are shortened below.
  std::vector<Step> plan = catalog_plan(build_catalog(in), false, "c_stress,c_single,r_quick");
  ASSERT_EQ(plan.size(), 4u);
  for (Step& s : plan) {
    // The bound i + 1 < size keeps a value after each flag; --seconds 0.3 and --passes 1 shorten
    // every step.
    for (size_t i = 0; i + 1 < s.args.size(); ++i) {
      if (s.args[i] == "--seconds") s.args[i + 1] = "0.3";
      if (s.args[i] == "--passes") s.args[i + 1] = "1";
    }
    if (s.group == StepGroup::kRam) {
      // RAM steps are also capped at 0.05 GB.
      s.args.push_back("--max-gb");
      s.args.push_back("0.05");
    }
  }
  TempDir dir;
  RunnerOptions options;
  options.timing.monitor_period_ms = 50;
  Runner r(ORVEL_GPU_EXE, dir.file("data"), options);
  // begin_run returns an empty string once the run has started; join waits for every step before
  // the summary is read.
  ASSERT_EQ(RunnerTestPeer::begin_run(r, plan, GpuDesc{}), "");
  r.join();
  std::string summary = r.last_summary();
  EXPECT_EQ(json_get_string(summary, "verdict"), "pass") << summary;
  EXPECT_TRUE(is_json_object(summary));
  std::vector<std::string> results = split_lines(read_test_file(dir.file("data/results.jsonl")));
  // One results.jsonl line per step in plan order: the first is cpu_mix, the last ram.
  ASSERT_EQ(results.size(), 4u) << read_test_file(dir.file("data/results.jsonl"));
  EXPECT_EQ(json_get_string(results[0], "kind"), "cpu_mix");
  EXPECT_EQ(json_get_string(results[3], "kind"), "ram");
  // These CPU and RAM steps must not create cores.jsonl.
  EXPECT_FALSE(fs::exists(dir.file("data/cores.jsonl")));
  // Every recorded event must parse as a JSON object.
  for (const auto& e : RunnerTestPeer::events(r)) EXPECT_TRUE(is_json_object(e)) << e;
}

}  // namespace orvel::tester
