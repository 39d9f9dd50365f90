/*
 * Runs the built agent as a separate program in three ways: once mode on the live machine, the
 * version banner under several argument orders, and the fixture binary over an empty tree. The
 * fixture run loads the simulated NVML library through LD_LIBRARY_PATH and configures it with
 * ORVEL_SIM_NVML. Each report is written to a temporary file and read there by python3, through
 * its json module and a short script.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/base/text.h"
#include "platform/small_file.h"
#include "tests/support/test_support.h"

namespace orvel::agent {
namespace {

// True when `text` is one JSON document, checked by Python's parser.
bool is_valid_json(const std::string& text) {
  TempDir dir;
  write_file(dir.file("r.json"), text);
  return run_program({"/usr/bin/python3", "-m", "json.tool", dir.file("r.json")}).exit_code == 0;
}

// What every Linux machine running these tests has: processors with a
// per-CPU entry each, memory, a kernel, and processes on a detailed pass.
// Python prints what is missing.
std::string live_values_missing(const std::string& text) {
  TempDir dir;
  write_file(dir.file("r.json"), text);
  // Prints one missing: line per failed check, so empty output means every listed value is present
  // and plausible.
  const char* check = R"py(
import json, sys
r = json.load(open(sys.argv[1]))
c = r["cpu"]
for what, ok in [("threads", r["threads"] >= 1), ("cores", len(c["cores"]) == r["threads"]),
                 ("freqs", len(c["freqs"]) == r["threads"]), ("list", len(c["list"]) >= 1),
                 ("uptime", (r["uptime"] or 0) > 0), ("kernel", r["kernel"].startswith("Linux ")),
                 ("mem", r["mem"]["total"] > r["mem"]["avail"] > 0), ("procs", len(r["procs"]) >= 1),
                 ("procs_mem", len(r["procs_mem"]) >= 1), ("rss", r["agent"]["rss"] > 0)]:
    if not ok: print("missing:", what)
)py";
  return run_program({"/usr/bin/python3", "-c", check, dir.file("r.json")}).output;
}

TEST(OnceMode, PrintsOneValidReportOnThisMachine) {
  TempDir home;  // no configuration or state file of the user's is touched
  // --name is given twice, and the report must carry the first value, probe. HOME points at an
  // empty temporary folder and the XDG variables are emptied, so any file the agent wrote would
  // land there.
  ProgramResult r = run_program({ORVELD_EXE, "--name", "probe", "--once", "--name", "ignored"},
                                {"HOME=" + home.path(), "XDG_DATA_HOME=", "XDG_CONFIG_HOME="});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  ASSERT_EQ(split_lines(r.output).size(), 1u) << r.output;
  EXPECT_TRUE(is_valid_json(r.output)) << r.output;
  EXPECT_EQ(r.output.rfind(R"({"v":1,"ts":)", 0), 0u);
  EXPECT_NE(r.output.find(R"("name":"probe","os":"linux",)"), std::string::npos);
  EXPECT_NE(r.output.find(R"("detailed":true})"), std::string::npos);
  EXPECT_EQ(live_values_missing(r.output), "") << r.output;
  // Once mode must leave the home folder empty, with nothing written.
  EXPECT_TRUE(list_folder(home.path()).empty());
}

TEST(OnceMode, VersionPrintsTheBanner) {
  // --version prints the banner and exits 0 whether it comes first, after --config or after
  // --once.
  for (auto args : {std::vector<std::string>{ORVELD_EXE, "--version"},
                    std::vector<std::string>{ORVELD_EXE, "--config", "--version"},
                    std::vector<std::string>{ORVELD_EXE, "--once", "--version"}}) {
    ProgramResult r = run_program(args);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.output, "Orvel Monitor 1.2.1-beta\nVersiune beta: verifică rezultatele și raportează problemele.\n");
  }
}

TEST(OnceMode, FixtureTreeWithTheSimulatedNvml) {
  TempDir tree;
  // The simulated NVML takes its settings as semicolon-separated key=value pairs. Values not given
  // here, such as the clocks and power limits checked below, are its own.
  ProgramResult r = run_program({ORVELD_FIXTURE_ONCE_EXE, tree.path()},
                                {std::string("LD_LIBRARY_PATH=") + SIM_NVML_DIR,
                                 "ORVEL_SIM_NVML=name=Sim GPU;reasons=0x44;util_gpu=37"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(is_valid_json(r.output)) << r.output;
  EXPECT_NE(r.output.find(R"("name":"test-pc","os":"linux","host":"test-pc","kernel":"Linux 6.1.0-test",)"),
            std::string::npos)
      << r.output;
  // Both passes were detailed: the extended fields and the link are there.
  EXPECT_NE(r.output.find(R"("gpus":[{"vendor":"nvidia","name":"Sim GPU","integrated":false,"util":37,)"),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find(R"("clk_max":2100,"clk_mem_max":7500,"enc":0,"dec":0,"limit_max_w":250,)"
                          R"("limit_def_w":200,"link":"PCIe 4.0 x16",)"
                          R"x("throttle":["limită de putere","temperatură (hardware)"],"procs":[]}])x"),
            std::string::npos)
      << r.output;
  // The GPU's temperature also appears in the temps list, grouped under the GPU name with socket
  // -1.
  EXPECT_NE(r.output.find(R"("temps":[{"group":"Sim GPU","label":"GPU","v":45,"crit":90,"sock":-1}],)"),
            std::string::npos);
}

}  // namespace
}  // namespace orvel::agent
