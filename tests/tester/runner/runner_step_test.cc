// Step execution and supervision with a scripted stand-in for the worker.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/base/text.h"
#include "common/json/flat_json.h"
#include "common/json/json_check.h"
#include "tester/runner/runner.h"
#include "tester/terminal_progress.h"
#include "tests/support/eventually.h"
#include "tests/support/nvml_sim_support.h"
#include "tests/support/runner_support.h"
#include "tests/support/test_support.h"
#include "tests/tester/runner/runner_test_peer.h"

namespace orvel::tester {

namespace {

// Quick options with every wait of a launch cut short.
RunnerOptions fast_options() {
  RunnerOptions o = quick_options();
  o.timing.hang_s = 1;
  o.timing.read_timeout_ms = 50;
  o.timing.resume_pause_ms = 50;
  o.timing.probe_limit_ms = 5000;
  o.timing.after_end_grace_s = 1;
  return o;
}

Step make_step(const std::string& id, StepGroup group, const std::string& test, int clock = 0) {
  Step s;
  s.id = id;
  s.label = "L " + id;
  s.group = group;
  s.args = {"--test", test, "--seconds", "1"};
  s.clock = clock;
  return s;
}

GpuDesc gpu_with_sms(int sms, int nvml = -1) {
  GpuDesc g;
  g.index = 0;
  g.name = "Fake";
  g.sms = sms;
  g.nvml = nvml;
  return g;
}

// A Runner whose worker is the fake, playing `scenario`; every launch is
// logged to launches().
struct FakeRun {
  TempDir dir;
  ScopedEnv scenario_env;
  ScopedEnv log_env;
  Runner runner;

  // The data folder is `data_dir`, or "data" in the fake's own folder.
  explicit FakeRun(const std::string& scenario, RunnerOptions options = fast_options(), const std::string& data_dir = "")
      : scenario_env("ORVEL_FAKE_SCENARIO", write_scenario(dir, scenario)),
        log_env("ORVEL_FAKE_LOG", dir.file("launches.log")),
        runner(ORVEL_FAKE_WORKER_EXE, data_dir.empty() ? dir.file("data") : data_dir, std::move(options)) {}

  static std::string write_scenario(const TempDir& d, const std::string& text) {
    write_file(d.file("scenario.txt"), "@ --info *\nline {\"ev\":\"info\",\"cuda\":false,\"error\":\"fake\"}\n" + text);
    return d.file("scenario.txt");
  }

  // Runs the plan to its end and returns its events.
  std::vector<std::string> run(std::vector<Step> plan, const GpuDesc& gpu) {
    EXPECT_EQ(RunnerTestPeer::begin_run(runner, std::move(plan), gpu), "");
    runner.join();
    return RunnerTestPeer::events(runner);
  }
  // Launches after the probe's info request.
  std::vector<std::string> launches() const {
    std::vector<std::string> out;
    for (const auto& l : split_lines(read_test_file(dir.file("launches.log")))) {
      if (l.find("--info") == std::string::npos) out.push_back(l);
    }
    return out;
  }
  std::string cores() const { return read_test_file(dir.file("data/cores.jsonl")); }
  std::string results() const { return read_test_file(dir.file("data/results.jsonl")); }
};

std::string statuses(const std::vector<std::string>& events) {
  std::string out;
  for (const auto& e : events_of(events, "step_end")) out += json_get_string(e, "status") + ";";
  return out;
}

std::string summary_of(Runner& r) { return r.last_summary(); }

RunnerOptions terminal_options(TerminalProgress& progress) {
  RunnerOptions o = fast_options();
  o.observer = &progress;
  return o;
}

}  // namespace

// Launch arguments: the step's args, the device, a fresh seed in 1..1000000,
// and --from only after a resume.
TEST(RunnerSteps, WorkerArgumentsAndSeed) {
  EXPECT_EQ(worker_seed(0), 1u);
  EXPECT_EQ(worker_seed(999999), 1000000u);
  EXPECT_EQ(worker_seed(1000000), 1u);
  EXPECT_EQ(worker_seed(4294967296.0 + 5), 6u);  // the low 32 bits of the milliseconds
  EXPECT_EQ(worker_seed(-5), 1u);

  FakeRun f("@ alu *\nline {\"ev\":\"start\"}\nline {\"ev\":\"end\"}\n");
  GpuDesc gpu = gpu_with_sms(4);
  gpu.index = 2;
  auto events = f.run({make_step("alu", StepGroup::kCores, "alu")}, gpu);
  EXPECT_EQ(statuses(events), "ok;");
  auto launches = f.launches();
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0].rfind("--worker --test alu --seconds 1 --device 2 --seed ", 0), 0u) << launches[0];
  long seed = std::stol(launches[0].substr(launches[0].rfind(' ') + 1));
  EXPECT_GE(seed, 1);
  EXPECT_LE(seed, 1000000);
  // The worker's lines are events of step 0, exactly as written.
  EXPECT_NE(events[1].find(R"("s":0,)"), std::string::npos);
  EXPECT_EQ(events_of(events, "start").size(), 1u);
  EXPECT_EQ(json_get_string(summary_of(f.runner), "verdict"), "pass");
}

// A worker silent past the hang limit in an isolation step is killed and
// blamed on the SM under test; the step resumes after it.
TEST(RunnerSteps, HangIsKilledRecordedAndResumed) {
  FakeRun f(
      "@ isolate_alu -\nline {\"ev\":\"iso_start\",\"sm\":7}\nhang\n"
      "@ isolate_alu 8\nline {\"ev\":\"iso_start\",\"sm\":8}\nline {\"ev\":\"end\"}\n");
  const auto t0 = std::chrono::steady_clock::now();
  auto events = f.run({make_step("iso", StepGroup::kIsolate, "isolate_alu")}, gpu_with_sms(16));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(60));  // the 1 s limit, not the default 120 s
  auto crashes = events_of(events, "crash");
  ASSERT_EQ(crashes.size(), 1u);
  EXPECT_NE(crashes[0].find(R"("d":{"ev":"crash","kind":"hang","target":7,)"
                            R"x("msg":"GPU stopped responding (no output for 120 s)"})x"),
            std::string::npos)
      << crashes[0];
  auto resumes = events_of(events, "resume");
  ASSERT_EQ(resumes.size(), 1u);
  EXPECT_EQ(json_get_number(resumes[0], "from", -1), 8);
  auto launches = f.launches();
  ASSERT_EQ(launches.size(), 2u);
  EXPECT_EQ(launches[0].find("--from"), std::string::npos);
  EXPECT_NE(launches[1].find(" --from 8"), std::string::npos) << launches[1];
  EXPECT_EQ(statuses(events), "crash;");  // kept although the resumed launch ended well
  std::string summary = summary_of(f.runner);
  EXPECT_EQ(json_get_string(summary, "verdict"), "fail");
  EXPECT_NE(summary.find(R"("bad_sms":{"7":{"mismatch":0,"crash":1,"events":1,)"), std::string::npos) << summary;
  EXPECT_NE(f.cores().find(R"("sm":7,"kind":"crash","n":0,"test":"L iso")"), std::string::npos) << f.cores();
}

// The worker's own crash line, the unexpected exit, the resume budget and the
// conditions that forbid a resume.
TEST(RunnerSteps, CrashesAndResumes) {
  struct Case {
    const char* name;
    std::string scenario;
    StepGroup group;
    int sms;
    size_t launches;
    size_t resumes;
    std::string crash_fragment;  // in the first crash event
  };
  const std::string crash_at_from =
      "line {\"ev\":\"crash\",\"kind\":\"og_alu\",\"target\":$FROM,\"msg\":\"launch failed\"}\nexit 3\n";
  const Case cases[] = {
      {"crash line, then a clean launch",
       "@ t -\nline {\"ev\":\"iso_start\",\"sm\":5}\nline {\"ev\":\"crash\",\"kind\":\"og_alu\",\"target\":5,"
       "\"msg\":\"launch failed\"}\nexit 3\n@ t 6\nline {\"ev\":\"end\"}\n",
       StepGroup::kIsolate, 16, 2, 1, R"("target":5,"msg":"launch failed")"},
      {"a crash on every launch uses the budget of 13", "@ t *\n" + crash_at_from, StepGroup::kIsolate, 64, 13, 12,
       R"("target":0,)"},
      {"no SMs: no resume", "@ t *\n" + crash_at_from, StepGroup::kIsolate, 0, 1, 0, R"("target":0,)"},
      {"target 1023: no resume", "@ t -\nline {\"ev\":\"crash\",\"target\":1023,\"msg\":\"x\"}\nexit 3\n", StepGroup::kIsolate,
       2048, 1, 0, R"("target":1023,)"},
      {"not an isolation step: no resume", "@ t *\n" + crash_at_from, StepGroup::kCores, 16, 1, 0, R"("target":0,)"},
      {"death without an end line: crash exit with the code",
       "@ t -\nline {\"ev\":\"iso_start\",\"sm\":3}\nexit 7\n@ t 4\nline {\"ev\":\"end\"}\n", StepGroup::kIsolate, 16, 2, 1,
       R"x({"ev":"crash","kind":"exit","target":3,"msg":"test process ended unexpectedly (code 7)"})x"},
      {"death by a signal", "@ t -\nsignal 11\n", StepGroup::kCores, 16, 1, 0,
       R"x({"ev":"crash","kind":"exit","target":-1,"msg":"test process ended unexpectedly (code 139)"})x"},
      {"crash naming no SM retries the SM under test",
       "@ t -\nline {\"ev\":\"iso_start\",\"sm\":2}\nline {\"ev\":\"crash\",\"target\":-1,\"msg\":\"x\"}\nexit 3\n"
       "@ t 2\nline {\"ev\":\"end\"}\n",
       StepGroup::kIsolate, 16, 2, 1, R"("target":-1,)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRun f(c.scenario);
    auto events = f.run({make_step("s", c.group, "t")}, gpu_with_sms(c.sms));
    EXPECT_EQ(f.launches().size(), c.launches);
    EXPECT_EQ(events_of(events, "resume").size(), c.resumes);
    auto crashes = events_of(events, "crash");
    ASSERT_FALSE(crashes.empty());
    EXPECT_NE(crashes[0].find(c.crash_fragment), std::string::npos) << crashes[0];
    EXPECT_EQ(statuses(events), "crash;");
    EXPECT_EQ(json_get_string(summary_of(f.runner), "verdict"), "fail");
    EXPECT_EQ(json_get_number(summary_of(f.runner), "crashes", -1), static_cast<double>(crashes.size()));
  }
}

TEST(RunnerSteps, FirstCrashIsListedWithItsStepAndResumeFromTheNextSm) {
  FakeRun f(
      "@ t -\nline {\"ev\":\"crash\",\"kind\":\"og_alu\",\"target\":5,\"msg\":\"launch \\\"failed\\\"\"}\nexit 3\n"
      "@ t 6\nline {\"ev\":\"end\"}\n");
  auto events = f.run({make_step("iso_alu", StepGroup::kIsolate, "t")}, gpu_with_sms(16));
  std::string summary = summary_of(f.runner);
  EXPECT_NE(summary.find(R"("crash_list":[{"step":"iso_alu","sm":5,"msg":"launch \"failed\""}])"), std::string::npos)
      << summary;
  EXPECT_NE(f.launches().at(1).find("--from 6"), std::string::npos);
}

// CPU isolation resumes after the CPU under test; a launch that dies before
// naming one is not resumed, nor is any without a GPU that has SMs.
TEST(RunnerSteps, CpuIsolationResumes) {
  struct Case {
    const char* name;
    std::string scenario;
    int sms;
    size_t launches;
    std::string crash_entry;
  };
  const Case cases[] = {
      {"dies after cpu 3", "@ t -\nline {\"ev\":\"cpu_iso_start\",\"cpu\":3}\nexit 1\n@ t 4\nline {\"ev\":\"end\"}\n",
       16, 2, R"x({"step":"ci","cpu":3,"msg":"test process ended unexpectedly (code 1)"})x"},
      {"dies before any cpu", "@ t -\nexit 1\n", 16, 1, R"("cpu":-1,)"},
      // The resumed launch dies in its reference run: CPU 3 is not blamed again.
      {"resumed launch dies before naming a cpu",
       "@ t -\nline {\"ev\":\"cpu_iso_start\",\"cpu\":3}\nexit 1\n@ t 4\nexit 1\n", 16, 2, R"("cpu":3,)"},
      {"no GPU with SMs", "@ t -\nline {\"ev\":\"cpu_iso_start\",\"cpu\":3}\nexit 1\n", 0, 1, R"("cpu":3,)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRun f(c.scenario);
    auto events = f.run({make_step("ci", StepGroup::kCpuIso, "t")}, gpu_with_sms(c.sms));
    EXPECT_EQ(f.launches().size(), c.launches);
    EXPECT_NE(summary_of(f.runner).find(c.crash_entry), std::string::npos) << summary_of(f.runner);
    EXPECT_EQ(statuses(events), "crash;");
  }
  FakeRun f("@ t -\nline {\"ev\":\"cpu_iso_start\",\"cpu\":3}\nexit 1\n@ t 4\nexit 1\n");
  f.run({make_step("ci", StepGroup::kCpuIso, "t")}, gpu_with_sms(16));
  std::string summary = summary_of(f.runner);
  EXPECT_NE(summary.find(R"("bad_cpus":{"3":{"mismatch":0,"crash":1,"first_step":"L ci"}})"), std::string::npos)
      << summary;
  EXPECT_NE(f.cores().find(R"("dev":"cpu","cpu":3,"kind":"crash","n":0,"test":"L ci"})"), std::string::npos)
      << f.cores();
}

// Output that is not one JSON object becomes a log event of at most 400
// bytes, so the state answer stays valid JSON; blank lines are no output.
TEST(RunnerSteps, NonJsonAndOverlongLines) {
  const std::string long_line(1000, 'x');
  const std::string huge_json = "{\"ev\":\"note\",\"pad\":\"" + std::string(kMaxWorkerLineBytes, 'p') + "\"}";
  FakeRun f("@ t -\nraw " + long_line + "\nraw {\"ev\":\"tick\",\"bad\":{\"3\":2}\nraw {broken}\nline " + huge_json +
            "\nraw ünïcödé " + std::string(396, 'y') + "é\nblank\nexit 0\n");
  auto events = f.run({make_step("s", StepGroup::kCores, "t")}, gpu_with_sms(4));
  auto logs = events_of(events, "log");
  ASSERT_EQ(logs.size(), 5u);
  EXPECT_EQ(json_get_string(logs[0], "text"), std::string(400, 'x'));
  EXPECT_EQ(json_get_string(logs[1], "text"), "{\"ev\":\"tick\",\"bad\":{\"3\":2}");
  EXPECT_EQ(json_get_string(logs[3], "text").size(), 400u);
  // Cut at a whole character.
  std::string cut = json_get_string(logs[4], "text");
  EXPECT_LE(cut.size(), 400u);
  EXPECT_EQ(cut.back(), 'y');
  // The malformed tick was not folded.
  EXPECT_NE(summary_of(f.runner).find("\"bad_sms\":{}"), std::string::npos);
  auto crashes = events_of(events, "crash");
  ASSERT_EQ(crashes.size(), 1u);
  EXPECT_NE(crashes[0].find("(code 0)"), std::string::npos);
  EXPECT_TRUE(is_json_object(f.runner.state_json(0)));
  for (const auto& e : events) EXPECT_TRUE(is_json_object(e)) << e.substr(0, 200);
}

// A worker that floods its output (non-JSON lines, JSON ticks) fills no more
// than the event limits of its step and of the run, in memory and in the run
// file alike. Past a limit one log event per step says so; results, errors
// and crashes are still recorded, every line is still folded, and the steps
// go on. Limited by counts, then by bytes.
TEST(RunnerSteps, FloodingOutputIsBoundedPerStepAndPerRun) {
  EventLimits by_count;
  by_count.step_events = 300;
  by_count.run_events = 500;
  by_count.reserve_events = 50;
  EventLimits by_bytes;
  by_bytes.step_bytes = 64 * 1024;
  by_bytes.run_bytes = 96 * 1024;
  by_bytes.reserve_bytes = 16 * 1024;
  const std::string junk(300, 'j');
  const std::string scenario =
      "@ a -\nrepeat 2000 " + junk + "\nline {\"ev\":\"cpu_tick\",\"kind\":\"mix\",\"badcpu\":{\"3\":1}}\n" +
      "line {\"ev\":\"result\",\"kind\":\"cpu_mix\",\"mismatch\":1,\"badcpu\":{\"3\":1}}\nline {\"ev\":\"end\"}\n" +
      "@ b -\nrepeat 2000 {\"ev\":\"cpu_tick\",\"kind\":\"mix\",\"t\":1,\"pad\":\"" + junk + "\"}\n" +
      "line {\"ev\":\"disk_tick\",\"phase\":\"write\",\"mb\":1024}\n" +
      "line {\"ev\":\"disk_tick\",\"phase\":\"read\",\"mb\":0}\n" +
      "line {\"ev\":\"error\",\"msg\":\"late error\"}\nline {\"ev\":\"end\"}\n" +
      "@ c -\nline {\"ev\":\"start\"}\nline {\"ev\":\"result\",\"kind\":\"ram\",\"errors\":0}\nline {\"ev\":\"end\"}\n";
  for (const EventLimits& limits : {by_count, by_bytes}) {
    SCOPED_TRACE(limits.run_events);
    RunnerOptions options = fast_options();
    options.limits = limits;
    FakeRun f(scenario, options);
    auto events = f.run({make_step("a", StepGroup::kCpu, "a"), make_step("b", StepGroup::kCpu, "b"), make_step("c", StepGroup::kRam, "c")},
                        gpu_with_sms(4));
    EXPECT_EQ(statuses(events), "ok;error;ok;");

    uint64_t run_bytes = 0;
    for (const auto& e : events) run_bytes += e.size() + 1;
    EXPECT_LE(events.size(), limits.run_events + limits.reserve_events);
    EXPECT_LE(run_bytes, limits.run_bytes + limits.reserve_bytes);
    for (int step = 0; step < 3; ++step) {
      size_t flood_events = 0, notices = 0;
      uint64_t flood_bytes = 0;
      for (const auto& e : events) {
        if (e.find("\"s\":" + std::to_string(step) + ",") == std::string::npos) continue;
        const std::string ev = json_get_string(e, "ev");
        const std::string text = json_get_string(e, "text");
        if (ev == "log" && text.find("dropped") != std::string::npos) {
          ++notices;
        } else if (ev == "log" || ev == "cpu_tick") {
          ++flood_events;
          flood_bytes += e.size() + 1;
        }
      }
      EXPECT_EQ(notices, 1u) << "step " << step;
      EXPECT_LE(flood_events, limits.step_events) << "step " << step;
      EXPECT_LE(flood_bytes, limits.step_bytes) << "step " << step;
      if (step == 0) {
        EXPECT_GT(flood_events, 100u);
      }
    }
    // What is never dropped, and what was folded although dropped.
    EXPECT_EQ(events_of(events, "result").size(), 2u);
    EXPECT_EQ(events_of(events, "error").size(), 1u);
    EXPECT_EQ(events_of(events, "step_end").size(), 3u);
    // The disk's read tick says its read-back began: kept past the limit
    // that drops the ticks around it.
    const auto disk_ticks = events_of(events, "disk_tick");
    ASSERT_EQ(disk_ticks.size(), 1u);
    EXPECT_EQ(json_get_string(disk_ticks[0], "phase"), "read");
    const std::string summary = summary_of(f.runner);
    EXPECT_NE(summary.find("\"bad_cpus\":{\"3\":"), std::string::npos) << summary.substr(0, 300);
    EXPECT_EQ(json_get_string(summary, "verdict"), "fail");
    EXPECT_EQ(json_get_string(events.back(), "ev"), "summary");
    // The run file holds exactly the events kept in memory.
    std::string kept;
    for (const auto& e : events) kept += e + "\n";
    EXPECT_TRUE(read_test_file(f.dir.file("data/runs/" + RunnerTestPeer::run_id(f.runner) + ".jsonl")) == kept);
    EXPECT_LE(f.runner.state_json(0).size(), run_bytes + 4096);
  }
}

// An error line ends the step with "error" (no crash); such a run proves
// nothing and is not a pass. A worker that cannot start is an error too.
TEST(RunnerSteps, ErrorLinesAndWorkersThatCannotStart) {
  FakeRun f("@ t -\nline {\"ev\":\"error\",\"msg\":\"no such test\"}\nexit 2\n");
  auto events = f.run({make_step("s", StepGroup::kCores, "t")}, gpu_with_sms(4));
  EXPECT_EQ(statuses(events), "error;");
  EXPECT_TRUE(events_of(events, "crash").empty());
  EXPECT_EQ(json_get_string(summary_of(f.runner), "verdict"), "stopped");
  EXPECT_EQ(json_get_string(summary_of(f.runner), "reason"), "error");

  TempDir dir;
  Runner r(dir.file("missing-worker"), dir.file("data"), fast_options());
  ASSERT_EQ(RunnerTestPeer::begin_run(r, {make_step("s", StepGroup::kCores, "t")}, gpu_with_sms(4)), "");
  r.join();
  events = RunnerTestPeer::events(r);
  EXPECT_EQ(statuses(events), "error;");
  auto errors = events_of(events, "error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(json_get_string(errors[0], "msg"), "cannot start " + dir.file("missing-worker"));
}

// A stop kills a silent worker (also one that floods blank lines) within
// about one read time-out: "stopped", no crash, verdict stopped/user.
TEST(RunnerSteps, StopKillsTheRunningWorker) {
  for (const char* behaviour : {"hang", "flood-blank"}) {
    SCOPED_TRACE(behaviour);
    RunnerOptions options = fast_options();
    options.timing.hang_s = 60;
    FakeRun f(std::string("@ t -\nline {\"ev\":\"start\"}\n") + behaviour + "\n", options);
    ASSERT_EQ(RunnerTestPeer::begin_run(f.runner, {make_step("s", StepGroup::kCores, "t"), make_step("s2", StepGroup::kCores, "t")},
                                        gpu_with_sms(4)),
              "");
    ASSERT_TRUE(eventually([&] { return !events_of(RunnerTestPeer::events(f.runner), "start").empty(); }, 60000));
    const auto t0 = std::chrono::steady_clock::now();
    f.runner.stop();
    f.runner.join();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));  // not the 60 s hang limit
    auto events = RunnerTestPeer::events(f.runner);
    EXPECT_EQ(statuses(events), "stopped;");
    EXPECT_TRUE(events_of(events, "crash").empty());
    EXPECT_EQ(json_get_string(summary_of(f.runner), "verdict"), "stopped");
    EXPECT_EQ(json_get_string(summary_of(f.runner), "reason"), "user");
  }
}

// Once a stop is asked, a worker's end is the stop, never a crash: the run
// thread sees it only after the stop (the hook runs on it before its next
// read, and each read waits for the worker's output or its end). A RAM test
// stopped so keeps the errors its ticks counted. A tester that ends at once
// also writes nothing more: no crash, no summary, no record.
TEST(RunnerSteps, WorkerEndAfterAStopIsTheStop) {
  RunnerOptions options = fast_options();
  options.timing.hang_s = 600;
  options.timing.read_timeout_ms = 60000;  // a read ends with a line or the worker's end
  Runner* runner = nullptr;
  bool at_once = false;
  int reads = 0;
  std::string data_dir, file_at_kill;
  auto run_file = [&] { return data_dir + "/runs/" + RunnerTestPeer::run_id(*runner) + ".jsonl"; };
  options.before_worker_read = [&](int) {
    if (++reads != 2) return;  // the first read took the worker's first line
    if (at_once) {
      file_at_kill = read_test_file(run_file());
      runner->end_at_once();
    } else {
      runner->stop();
    }
  };
  {
    SCOPED_TRACE("stop, then the worker ends on its own");
    FakeRun f("@ t -\nline {\"ev\":\"ram_tick\",\"pass\":1,\"pattern\":0,\"errors\":4}\nexit 3\n", options);
    runner = &f.runner;
    ASSERT_EQ(RunnerTestPeer::begin_run(f.runner, {make_step("r", StepGroup::kRam, "t")}, gpu_with_sms(4)), "");
    f.runner.join();
    const auto events = RunnerTestPeer::events(f.runner);
    EXPECT_EQ(statuses(events), "stopped;");
    EXPECT_TRUE(events_of(events, "crash").empty());
    const std::string summary = summary_of(f.runner);
    EXPECT_EQ(json_get_string(summary, "verdict"), "fail");
    EXPECT_EQ(json_get_string(summary, "reason"), "user");
    EXPECT_EQ(json_get_number(summary, "ram_errors", -1), 4);
    EXPECT_NE(f.cores().find(R"("dev":"ram","kind":"ram","n":4,)"), std::string::npos) << f.cores();
    EXPECT_EQ(f.cores().find("crash"), std::string::npos) << f.cores();
  }
  {
    SCOPED_TRACE("the tester ends at once");
    at_once = true;
    reads = 0;
    FakeRun f("@ t -\nline {\"ev\":\"start\"}\nhang\n", options);
    runner = &f.runner;
    data_dir = f.dir.file("data");
    ASSERT_EQ(RunnerTestPeer::begin_run(
                  f.runner, {make_step("a", StepGroup::kCores, "t"), make_step("b", StepGroup::kCores, "t")},
                  gpu_with_sms(4)),
              "");
    f.runner.join();
    const auto events = RunnerTestPeer::events(f.runner);
    EXPECT_EQ(statuses(events), "stopped;");
    EXPECT_TRUE(events_of(events, "crash").empty());
    EXPECT_EQ(json_get_string(summary_of(f.runner), "verdict"), "stopped");
    EXPECT_NE(file_at_kill.find(R"("ev":"start")"), std::string::npos) << file_at_kill;
    EXPECT_EQ(read_test_file(run_file()), file_at_kill);
    EXPECT_FALSE(std::filesystem::exists(f.dir.file("data/cores.jsonl")));
  }
}

// A RAM or disk step that ends without its result, stopped or unable to run,
// leaves its end in results.jsonl: a line without "r", with the disk's path
// and the worker's reason. A crash, a result or a tester that ends at once
// leaves none. The errors a RAM test's ticks counted are in cores.jsonl
// however it ends, a quit at once included.
TEST(RunnerSteps, RamAndDiskStepsThatEndWithoutTheirResultLeaveTheirEnd) {
  enum class Act { kNone, kStop, kEndAtOnce };
  const std::string tick = "line {\"ev\":\"ram_tick\",\"pass\":1,\"pattern\":0,\"errors\":4}\n";
  struct Case {
    const char* what;
    StepGroup group;
    std::string scenario;
    Act act;          // before the second read of the worker's output
    const char* end;  // the end's member, "" for no end line
    bool ram_record;  // cores.jsonl holds the tick's 4 errors
    const char* status = "";  // the step's status and the summary's reason, when checked
    const char* reason = "";
  } cases[] = {
      {"RAM stopped", StepGroup::kRam, "@ t -\n" + tick + "exit 3\n", Act::kStop,
       R"("end":{"dev":"ram","path":"","status":"stopped","msg":""}})", true, "stopped;", "user"},
      {"disk that cannot run", StepGroup::kDisk,
       "@ t -\nline {\"ev\":\"error\",\"msg\":\"cannot create the test file\"}\nexit 2\n", Act::kNone,
       R"("end":{"dev":"disk","path":"/mnt/x","status":"error","msg":"cannot create the test file"}})", false,
       "error;", "error"},
      {"RAM that cannot go on", StepGroup::kRam,
       "@ t -\n" + tick + "line {\"ev\":\"error\",\"msg\":\"cannot start the RAM test's threads\"}\nexit 2\n",
       Act::kNone, R"("end":{"dev":"ram","path":"","status":"error","msg":"cannot start the RAM test's threads"}})",
       true},
      {"RAM that crashed", StepGroup::kRam, "@ t -\n" + tick + "exit 3\n", Act::kNone, "", true},
      {"disk stopped after its result", StepGroup::kDisk,
       "@ t -\nline {\"ev\":\"result\",\"kind\":\"disk\",\"path\":\"/mnt/x\",\"errors\":0}\nexit 3\n", Act::kStop, "",
       false},
      {"RAM when the tester ends at once", StepGroup::kRam, "@ t -\n" + tick + "hang\n", Act::kEndAtOnce, "", true},
      {"the processor stopped", StepGroup::kCpu, "@ t -\nline {\"ev\":\"start\"}\nexit 3\n", Act::kStop, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunnerOptions options = fast_options();
    options.timing.hang_s = 600;
    options.timing.read_timeout_ms = 60000;  // a read ends with a line or the worker's end
    Runner* runner = nullptr;
    int reads = 0;
    options.before_worker_read = [&](int) {
      if (++reads != 2 || runner == nullptr) return;
      if (c.act == Act::kStop) runner->stop();
      if (c.act == Act::kEndAtOnce) runner->end_at_once();
    };
    FakeRun f(c.scenario, options);
    runner = &f.runner;
    Step step = make_step("s", c.group, "t");
    step.args.insert(step.args.end(), {"--path", "/mnt/x"});
    auto events = f.run({step}, gpu_with_sms(4));
    const std::string results = f.results();
    if (c.end[0] == '\0') {
      EXPECT_EQ(results.find("\"end\""), std::string::npos) << results;
    } else {
      const auto lines = split_lines(results);
      ASSERT_EQ(lines.size(), 1u) << results;
      EXPECT_TRUE(is_json_object(lines[0])) << lines[0];
      EXPECT_EQ(lines[0].find(R"({"t":)"), 0u) << lines[0];
      EXPECT_NE(lines[0].find(R"(,"run":")" + RunnerTestPeer::run_id(f.runner) + R"(","step":"L s",)" + c.end),
                std::string::npos)
          << lines[0];
    }
    EXPECT_EQ(f.cores().find(R"("dev":"ram","kind":"ram","n":4,)") != std::string::npos, c.ram_record) << f.cores();
    if (c.status[0] != '\0') {
      EXPECT_EQ(statuses(events), c.status);
      EXPECT_EQ(json_get_string(summary_of(f.runner), "reason"), c.reason);
    }
  }

  // A worker that cannot start: the reason is the launch's.
  TempDir dir;
  Runner r(dir.file("missing-worker"), dir.file("data"), fast_options());
  ASSERT_EQ(RunnerTestPeer::begin_run(r, {make_step("d", StepGroup::kDisk, "disk")}, gpu_with_sms(4)), "");
  r.join();
  EXPECT_NE(read_test_file(dir.file("data/results.jsonl"))
                .find(R"("end":{"dev":"disk","path":"","status":"error","msg":"cannot start )" +
                      dir.file("missing-worker") + "\"}}"),
            std::string::npos)
      << read_test_file(dir.file("data/results.jsonl"));
}

// Blank lines do not count as output: a worker printing only them hangs.
// A worker that already wrote its end line and then stays is no hang.
TEST(RunnerSteps, BlankLinesAreNoOutputAndSilenceAfterTheEndIsNoHang) {
  FakeRun f("@ a -\nflood-blank\n@ b -\nline {\"ev\":\"end\"}\nhang\n");
  auto events = f.run({make_step("a", StepGroup::kCores, "a"), make_step("b", StepGroup::kCores, "b")}, gpu_with_sms(4));
  EXPECT_EQ(statuses(events), "crash;ok;");
  auto crashes = events_of(events, "crash");
  ASSERT_EQ(crashes.size(), 1u);
  EXPECT_NE(crashes[0].find(R"("kind":"hang","target":-1)"), std::string::npos);
}

// Clock steps lock through NVML: two in a row lock twice without a reset in
// between, the next step without a clock resets; a refused lock or a GPU
// without an NVML device skips the step and counts it; the core map step is
// skipped without counting.
TEST(RunnerSteps, ClockLockingThroughNvml) {
  TempDir logs;
  ScopedEnv log("ORVEL_SIM_LOG", logs.file("nvml.log"));
  ScopedEnv state("ORVEL_SIM_NVML_STATE", nullptr);
  struct Case {
    const char* config;
    int nvml;
    const char* statuses;
    const char* calls;
    int skipped;
  } cases[] = {
      {"devices=1", 0, "ok;ok;ok;skipped;",
       "nvmlDeviceSetGpuLockedClocks 0 1500 1500 -> 0\nnvmlDeviceSetGpuLockedClocks 0 1800 1800 -> 0\n"
       "nvmlDeviceResetGpuLockedClocks 0 -> 0\n",
       0},
      {"devices=1;fail=nvmlDeviceSetGpuLockedClocks:4", 0, "skipped;skipped;ok;skipped;",
       "nvmlDeviceSetGpuLockedClocks 0 1500 1500 -> 4\nnvmlDeviceSetGpuLockedClocks 0 1800 1800 -> 4\n", 2},
      {"devices=1", -1, "skipped;skipped;ok;skipped;", "", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    write_file(logs.file("nvml.log"), "");
    ScopedEnv config("ORVEL_SIM_NVML", c.config);
    LoadedSimNvml sim;
    ASSERT_TRUE(sim.loaded());
    {
      FakeRun f("@ t *\nline {\"ev\":\"end\"}\n");
      Step map;
      map.id = "map";
      map.label = "Harta";
      map.group = StepGroup::kMap;
      auto events = f.run({make_step("c1", StepGroup::kClock, "t", 1500), make_step("c2", StepGroup::kClock, "t", 1800),
                           make_step("plain", StepGroup::kCores, "t"), map},
                          gpu_with_sms(4, c.nvml));
      EXPECT_EQ(statuses(events), c.statuses);
      std::string calls;
      for (const auto& l : split_lines(read_test_file(logs.file("nvml.log")))) {
        if (l.find("LockedClocks") != std::string::npos) calls += l + "\n";
      }
      EXPECT_EQ(calls, c.calls);
      EXPECT_EQ(json_get_number(summary_of(f.runner), "skipped", -1), c.skipped);
      auto skips = events_of(events, "skip");
      ASSERT_FALSE(skips.empty());
      EXPECT_EQ(json_get_string(skips.back(), "why"), "core map needs the Linux driver log");
      if (c.skipped) {
        EXPECT_NE(skips[0].find(R"({"ev":"skip","why":"clock lock needs administrator rights","detail":""})"),
                  std::string::npos);
      } else {
        auto clocks = events_of(events, "clock");
        ASSERT_EQ(clocks.size(), 2u);
        EXPECT_NE(clocks[0].find(R"({"ev":"clock","mhz":1500,"how":"nvml"})"), std::string::npos);
      }
    }
  }
}

// A clock still locked when the plan ends is released.
TEST(RunnerSteps, LockedClockIsReleasedAtTheEndOfTheRun) {
  TempDir logs;
  ScopedEnv log("ORVEL_SIM_LOG", logs.file("nvml.log"));
  ScopedEnv config("ORVEL_SIM_NVML", "devices=1");
  LoadedSimNvml sim;
  ASSERT_TRUE(sim.loaded());
  FakeRun f("@ t *\nline {\"ev\":\"end\"}\n");
  f.run({make_step("c1", StepGroup::kClock, "t", 1500)}, gpu_with_sms(4, 0));
  std::string log_text = read_test_file(logs.file("nvml.log"));
  EXPECT_NE(log_text.find("nvmlDeviceResetGpuLockedClocks 0 -> 0"), std::string::npos) << log_text;
}

// Terminal mode echoes results, crashes, errors and mismatching isolation
// lines, and names a crash's SM.
TEST(RunnerSteps, TerminalEchoLines) {
  TerminalProgress progress;
  FakeRun f(
      "@ t -\nline {\"ev\":\"iso_start\",\"sm\":1}\nline {\"ev\":\"iso\",\"sm\":1,\"mismatch\":0}\n"
      "line {\"ev\":\"iso\",\"sm\":2,\"mismatch\":3}\nline {\"ev\":\"tick\"}\n"
      "line {\"ev\":\"crash\",\"target\":2,\"msg\":\"x\"}\nexit 3\n@ t 3\nline {\"ev\":\"end\"}\n",
      terminal_options(progress));
  testing::internal::CaptureStdout();
  f.run({make_step("s", StepGroup::kIsolate, "t")}, gpu_with_sms(4));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "[1/1] L s\n"
            "    ! eroare SM 2  la " +
                out.substr(out.find("la ") + 3, out.find(" s, L s") - out.find("la ") - 3) +
                " s, L s, -1 MHz, -1 C\n"
                "    {\"ev\":\"iso\",\"sm\":2,\"mismatch\":3}\n"
                "    ! blocare SM 2  la " +
                out.substr(out.rfind("la ") + 3, out.rfind(" s, L s") - out.rfind("la ") - 3) +
                " s, L s, -1 MHz, -1 C\n"
                "    {\"ev\":\"crash\",\"target\":2,\"msg\":\"x\"}\n"
                "    CRASH on SM 2\n");
}

// A data folder that cannot take the run file refuses the run with the
// reason, and nothing starts: a file system mounted read-only (with and
// without the runs folder in it), and one so full that the file is created
// but cannot take its first line (then it is removed again).
TEST(RunnerRecord, RunWhoseFileCannotBeWrittenIsRefused) {
  enum class Disk { kReadOnly, kReadOnlyWithoutRuns, kFull };
  for (const Disk disk : {Disk::kReadOnly, Disk::kReadOnlyWithoutRuns, Disk::kFull}) {
    SCOPED_TRACE(static_cast<int>(disk));
    ScratchFs scratch(256 * 1024);
    if (!scratch.mounted()) GTEST_SKIP() << "mounting a file system is not permitted here";
    if (disk == Disk::kReadOnlyWithoutRuns) {
      ASSERT_TRUE(scratch.make_read_only());
    }
    FakeRun f("", fast_options(), scratch.file("data"));
    if (disk == Disk::kReadOnly) {
      ASSERT_TRUE(scratch.make_read_only());
    }
    if (disk == Disk::kFull) {
      std::ofstream filler(scratch.file("filler"), std::ios::binary);
      const std::string block(4096, 'f');
      while (filler.write(block.data(), block.size()) && filler.flush()) {
      }
    }
    const std::string refusal = f.runner.start("tot", 0, 87, "");  // CPU, RAM and disk steps
    const std::string prefix = std::string(disk == Disk::kFull ? "cannot write" : "cannot create") +
                               " the run file " + scratch.file("data/runs/");
    const std::string reason = disk == Disk::kFull ? ": No space left on device" : ": Read-only file system";
    EXPECT_EQ(refusal.rfind(prefix, 0), 0u) << refusal;
    EXPECT_EQ(refusal.substr(refusal.size() - std::min(refusal.size(), reason.size())), reason) << refusal;
    EXPECT_FALSE(f.runner.is_running());
    const std::string state = f.runner.state_json(0);
    EXPECT_EQ(json_get_string(state, "status"), "idle");
    EXPECT_EQ(json_get_number(state, "total", -1), 0);
    EXPECT_EQ(f.runner.history_json(), "[]");
  }
}

// A run file that stops taking lines (the disk is full) is no silent loss:
// one error event in memory, the reason in the summary, a verdict that is
// not "pass", and in terminal mode a line on standard error.
TEST(RunnerRecord, WriteFailureDuringARunIsRecordedAndNeverPasses) {
  ScratchFs scratch(128 * 1024);
  if (!scratch.mounted()) GTEST_SKIP() << "mounting a file system is not permitted here";
  TerminalProgress progress;
  FakeRun f("@ t -\nrepeat 2000 " + std::string(200, 'x') +
                "\nline {\"ev\":\"result\",\"kind\":\"cpu_mix\",\"mismatch\":0,\"badcpu\":{}}\nline {\"ev\":\"end\"}\n",
            terminal_options(progress), scratch.file("data"));
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  auto events = f.run({make_step("t", StepGroup::kCpu, "t")}, gpu_with_sms(4));
  const std::string err = testing::internal::GetCapturedStderr();
  testing::internal::GetCapturedStdout();

  EXPECT_EQ(statuses(events), "ok;");
  EXPECT_EQ(events_of(events, "log").size(), 2000u);  // memory keeps what the file could not
  size_t run_file_errors = 0;
  for (const auto& e : events_of(events, "error")) {
    const std::string msg = json_get_string(e, "msg");
    if (msg.rfind("cannot write the run file", 0) == 0) {
      ++run_file_errors;
      EXPECT_NE(msg.find("No space left on device"), std::string::npos) << msg;
    }
  }
  EXPECT_EQ(run_file_errors, 1u);
  const std::string summary = summary_of(f.runner);
  EXPECT_EQ(json_get_string(summary, "verdict"), "stopped");
  EXPECT_EQ(json_get_string(summary, "reason"), "record");
  EXPECT_NE(json_get_string(summary, "record_error").find("No space left on device"), std::string::npos) << summary;
  EXPECT_TRUE(is_json_object(summary));
  EXPECT_EQ(err.rfind("orvel-gpu: cannot write the run file ", 0), 0u) << err;
  EXPECT_NE(err.find("No space left on device"), std::string::npos) << err;
}

}  // namespace orvel::tester
