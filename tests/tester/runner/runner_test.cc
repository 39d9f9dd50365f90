/*
 * Tests the Runner: when start refuses and with what text, how presets and comma-separated test
 * lists become a plan, the run file's lines, the verdict and stop-temperature rules, concurrent
 * start, stop, destruction and refresh, and how the GPU probe reads the worker's output and
 * matches NVML devices. Most tests build a Runner on a missing worker path or a script made by
 * info_script. They pass a step runner lambda through quick_options that records each step and
 * returns its status. Each test calls start, which returns an empty string when it accepts, then
 * join before reading events, last_summary or the peer's view. RunnerTestPeer exposes status, run
 * id, events, plan text, fold and begin_run, which the public interface does not.
 */
#include "tester/runner/runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <mutex>
#include <thread>

#include <unistd.h>

#include "common/base/text.h"
#include "common/json/flat_json.h"
#include "common/json/json_writer.h"
#include "common/wall_clock.h"
#include "tester/terminal_progress.h"
#include "tests/support/eventually.h"
#include "tests/support/nvml_sim_support.h"
#include "tests/support/runner_support.h"
#include "tests/support/test_support.h"
#include "tests/tester/runner/runner_test_peer.h"

namespace orvel::tester {

namespace fs = std::filesystem;

namespace {

// A one-GPU info line reused across tests. The escaped quotes in the name check that escaping
// survives into info_json and the run header. cc 8.6 decides the isolate steps counted in the
// error-hunt test, and bus 2b:00.0 is what the header check expects.
const char kGpuInfo[] =
    R"({"ev":"info","cuda":true,"cuda_version":"12.4","gpus":[{"index":0,"name":"Sim \"X\" GPU","vram_mb":8192,)"
    R"("sms":4,"cc":"8.6","clock_mhz":1500,"mem_clock_mhz":7000,"bus_width":256,"l2_kb":4096,"bus":"2b:00.0"}]})";

// Turns each step_end event, in event order, into "id=status" so a whole run compares as one
// vector, for example {"perf=ok", "alu=ok"}.
std::vector<std::string> step_end_statuses(const std::vector<std::string>& events) {
  std::vector<std::string> out;
  for (const auto& e : events_of(events, "step_end")) out.push_back(json_get_string(e, "id") + "=" + json_get_string(e, "status"));
  return out;
}

// Whether python3 accepts the text as one JSON value (skipped without it).
void expect_valid_json(const std::string& text) {
  // Without the interpreter the check passes silently, so these assertions only bite where python3
  // is installed.
  if (!fs::exists("/usr/bin/python3")) return;
  TempDir dir;
  write_file(dir.file("x.json"), text);
  // json.load raises on anything that is not exactly one JSON value, which makes the exit code
  // non-zero and fails the expectation with both the output and the text.
  ProgramResult r = run_program({"/usr/bin/python3", "-c", "import json,sys; json.load(open(sys.argv[1]))",
                                 dir.file("x.json")});
  EXPECT_EQ(r.exit_code, 0) << r.output << "\n" << text;
}

// A step runner whose steps block until released, counting the calls.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  // Atomic because the runner's thread increments it while the test thread polls it.
  std::atomic<int> calls{0};
  StepRunner runner() {
    // The lambda captures this, so the Gate must outlive every run using it; each test declares
    // the gate before the Runner so it is destroyed after it.
    return [this](int, const Step&, const GpuDesc&) {
      // Counted before waiting, so a test can see that a step has begun while it is still blocked.
      ++calls;
      std::unique_lock<std::mutex> lk(m);
      // The predicate covers spurious wakeups and a release that happens before this step reaches
      // the wait.
      cv.wait(lk, [this] { return open; });
      return StepStatus::kOk;
    };
  }
  void release() {
    {
      // The flag is set under the lock so a waiter between its check and its sleep cannot miss it;
      // notification follows after unlocking.
      std::lock_guard<std::mutex> lk(m);
      open = true;
    }
    cv.notify_all();
  }
};

}  // namespace

// Accepted stop temperatures lie in [60, 95]: values outside are pulled to the nearer bound, NaN
// goes to 60, and the infinities go to their own ends.
TEST(RunnerRules, StopTemperatureClamp) {
  const double inf = std::numeric_limits<double>::infinity();
  struct {
    double in, out;
  } cases[] = {{100, 95}, {50, 60}, {87, 87}, {95, 95}, {60, 60}, {59.9, 60}, {95.1, 95},
               {std::nan(""), 60}, {inf, 95}, {-inf, 60}};
  for (auto c : cases) EXPECT_EQ(clamp_stop_temp(c.in), c.out) << c.in;
}

// Precedence shown by the rows: any failure gives "fail"; otherwise temperature beats user, user
// beats a lost record, and a lost record beats a step error. Under "fail" the reason still names
// temperature or user, but not an error step or a lost record.
TEST(RunnerRules, VerdictTable) {
  struct {
    bool temp, user, fail, step_error, record_lost;
    const char* verdict;
    const char* reason;
  } cases[] = {
      {false, false, false, false, false, "pass", ""},
      {false, false, true, false, false, "fail", ""},
      {false, false, false, true, false, "stopped", "error"},  // an error step forbids "pass"
      {false, false, true, true, false, "fail", ""},           // "fail" still wins
      {false, false, false, false, true, "stopped", "record"},  // so does a record not written
      {false, false, false, true, true, "stopped", "record"},
      {false, false, true, false, true, "fail", ""},
      {false, true, false, false, false, "stopped", "user"},
      {false, true, true, true, false, "fail", "user"},
      {false, true, false, true, true, "stopped", "user"},
      {true, true, false, false, false, "stopped", "temperature"},
      {true, true, true, false, false, "fail", "temperature"},
  };
  for (auto c : cases) {
    const RunOutcome v = decide_verdict(c.temp, c.user, c.fail, c.step_error, c.record_lost);
    EXPECT_STREQ(to_text(v.verdict), c.verdict) << c.temp << c.user << c.fail << c.step_error << c.record_lost;
    EXPECT_STREQ(to_text(v.reason), c.reason) << c.temp << c.user << c.fail << c.step_error << c.record_lost;
  }
  // The bare id is 15 characters; the suffix test below relies on this length to split off "-2".
  EXPECT_EQ(run_id_for_time(0).size(), 15u);
}

TEST(Runner, RefusalsWithoutAGpu) {
  TempDir dir;
  // A worker path that does not exist, so every GPU probe fails and only non-GPU plans can start.
  Runner r(dir.file("no-such-worker"), dir.file("data"), quick_options());
  struct {
    const char* preset;
    const char* tests;
    const char* answer;
  } cases[] = {
      {"", "", "unknown test plan"},
      {"Rapid", "", "unknown test plan"},
      {"rapid", "", "test worker did not start"},  // the probe's error stands in
      {"harta", "", "test worker did not start"},
      {"lista", "", "no test selected"},
      {"lista", ",,,", "no test selected"},
      {"lista", "g_perf,ai_hunt", "no test selected"},  // GPU groups are absent without a GPU
      {"lista", " c_stress", "no test selected"},       // pieces are not trimmed
  };
  // Arguments are preset, GPU index, stop temperature and test list. Preset names are
  // case-sensitive ("Rapid" is unknown). GPU plans report the failed probe's error, and a lista
  // with nothing usable says no test selected.
  for (auto c : cases) EXPECT_EQ(r.start(c.preset, 0, 87, c.tests), c.answer) << c.preset << "/" << c.tests;
  // A refused start changes nothing.
  EXPECT_EQ(RunnerTestPeer::status(r), "idle");
  EXPECT_TRUE(RunnerTestPeer::events(r).empty());
  EXPECT_EQ(r.last_summary(), "");
}

// When CUDA is absent the refusal is the worker's own error text; with CUDA but no usable device
// it is a fixed message.
TEST(Runner, GpuRefusalIsTheWorkersErrorOrTheFixedText) {
  TempDir dir;
  Runner no_cuda(info_script(dir, R"({"ev":"info","cuda":false,"error":"NVIDIA driver (CUDA) not found"})" "\n"),
                 dir.file("a"), quick_options());
  EXPECT_EQ(no_cuda.start("complet", 0, 87, ""), "NVIDIA driver (CUDA) not found");

  TempDir dir2;
  Runner no_devices(info_script(dir2, R"({"ev":"info","cuda":true,"cuda_version":"12.4","gpus":[]})" "\n"),
                    dir2.file("a"), quick_options());
  EXPECT_EQ(no_devices.start("rapid", 0, 87, ""), "no NVIDIA GPU with CUDA found");

  TempDir dir3;
  Runner one_gpu(info_script(dir3, std::string(kGpuInfo) + "\n"), dir3.file("a"), quick_options());
  // Only device 0 exists, so index 1 is refused with the same no-GPU text.
  EXPECT_EQ(one_gpu.start("rapid", 1, 87, ""), "no NVIDIA GPU with CUDA found");  // no device 1
}

TEST(Runner, CpuRamAndDiskPlansRunWithoutAGpu) {
  TempDir dir;
  std::vector<std::string> seen;
  // Records group and GPU index per step; although index 3 is requested and no GPU exists, each
  // step receives a GpuDesc with index 0.
  Runner r(dir.file("no-such-worker"), dir.file("data"), quick_options([&](int, const Step& s, const GpuDesc& g) {
             seen.push_back(to_text(s.group) + (":" + std::to_string(g.index)));
             return StepStatus::kOk;
           }));
  // The duplicate r_quick runs once, and c_stress runs first although it is listed second, because
  // steps follow catalog order.
  ASSERT_EQ(r.start("lista", 3, 87, "r_quick,c_stress,r_quick"), "");
  r.join();
  EXPECT_EQ(seen, (std::vector<std::string>{"cpu:0", "ram:0"}));  // catalog order, once each
  EXPECT_EQ(json_get_string(r.last_summary(), "verdict"), "pass");

  // tot without a GPU holds only processor, memory and disk groups.
  seen.clear();
  // The tests argument is empty here, and the check below limits tot to processor, memory and disk
  // groups when no GPU is present.
  ASSERT_EQ(r.start("tot", 0, 87, ""), "");
  r.join();
  ASSERT_FALSE(seen.empty());
  for (const std::string& g : seen) {
    EXPECT_TRUE(g.rfind("cpu", 0) == 0 || g.rfind("ram", 0) == 0 || g.rfind("disk", 0) == 0) << g;
  }
}

TEST(Runner, ListaAndTotChooseCatalogGroups) {
  TempDir dir;
  std::vector<std::string> ids;
  Runner r(info_script(dir, std::string(kGpuInfo) + "\n"), dir.file("data"),
           quick_options([&](int, const Step& s, const GpuDesc&) {
             ids.push_back(s.id);
             return StepStatus::kOk;
           }));
  // Empty pieces between commas are dropped, leaving only g_perf, whose single step has id "perf".
  ASSERT_EQ(r.start("lista", 0, 87, ",,g_perf,,"), "");
  r.join();
  EXPECT_EQ(ids, (std::vector<std::string>{"perf"}));

  ids.clear();
  // tot ignores a named ai_hunt: no hunt step runs and the stored plan has no hunt entry.
  ASSERT_EQ(r.start("tot", 0, 87, "ai_hunt"), "");
  r.join();
  EXPECT_FALSE(ids.empty());
  for (const std::string& id : ids) EXPECT_EQ(id.find("hunt_"), std::string::npos) << id;
  EXPECT_EQ(RunnerTestPeer::plan_text(r).find("\"hunt\""), std::string::npos);

  ids.clear();
  // Named through lista, ai_hunt does run, beginning with its first gemma round.
  ASSERT_EQ(r.start("lista", 0, 87, "ai_hunt"), "");
  r.join();
  EXPECT_EQ(ids.front(), "hunt_gemma_1");
}

// The run file: header first with n 0, s -1 and t 0.00, the summary last;
// the stop temperature is stored clamped; a stop leaves the rest unrun.
TEST(Runner, RunFileHeaderFirstSummaryLastAndUserStop) {
  TempDir dir;
  int calls = 0;
  // The runner is needed inside its own step lambda, so a pointer is filled in after construction;
  // it is only used once the run has started.
  Runner* self = nullptr;
  Runner r(info_script(dir, std::string(kGpuInfo) + "\n"), dir.file("data"),
           quick_options([&](int, const Step&, const GpuDesc&) {
             // Stopping during the second step means no third step is started; calls staying at 2
             // proves it.
             if (++calls == 2) self->stop();
             return StepStatus::kOk;
           }));
  self = &r;
  // 120 is outside the accepted range, so the header must show 95.
  ASSERT_EQ(r.start("rapid", 0, 120, ""), "");
  r.join();
  EXPECT_EQ(calls, 2);
  std::string id = RunnerTestPeer::run_id(r);
  std::vector<std::string> lines = split_lines(read_test_file(dir.file("data/runs/" + id + ".jsonl")));
  ASSERT_GE(lines.size(), 2u);
  // The file on disk and the in-memory event list hold identical lines.
  EXPECT_EQ(lines, RunnerTestPeer::events(r));
  EXPECT_EQ(lines.front().rfind(R"({"n":0,"s":-1,"t":0.00,"d":{"ev":"run","id":")" + id + "\"", 0), 0u)
      << lines.front();
  EXPECT_NE(lines.front().find(R"("os":"linux")"), std::string::npos);
  EXPECT_NE(lines.front().find(R"("stop_temp":95,)"), std::string::npos);
  // The page reads a stopped disk test of this file by its read-back line.
  EXPECT_NE(lines.front().find(R"("disk_read_tick":true,)"), std::string::npos);
  EXPECT_NE(lines.front().find(R"("gpu":{"index":0,"name":"Sim \"X\" GPU","bus":"2b:00.0","cc":"8.6","sms":4,)"
                               R"("vram_mb":8192,"max_clock":-1},"plan":[{"id":"perf",)"),
            std::string::npos)
      << lines.front();
  // The summary envelope's n equals its line index, so numbering has no gaps, and it carries s -1
  // like the header.
  EXPECT_EQ(lines.back().rfind(R"({"n":)" + std::to_string(lines.size() - 1) + R"(,"s":-1,)", 0), 0u);
  EXPECT_EQ(json_get_string(lines.back(), "verdict"), "stopped");
  EXPECT_EQ(json_get_string(lines.back(), "reason"), "user");
  // Both steps end "ok" because the lambda returned kOk even while the stop was requested inside
  // alu; the stop only affects what follows.
  EXPECT_EQ(step_end_statuses(lines), (std::vector<std::string>{"perf=ok", "alu=ok"}));
  for (const auto& l : lines) expect_valid_json(l);
  EXPECT_EQ(RunnerTestPeer::status(r), "done");
  EXPECT_FALSE(r.is_running());
}

TEST(Runner, EmptyPlanGivesHeaderThenPassingSummary) {
  TempDir dir;
  Runner r(dir.file("no-such-worker"), dir.file("data"), quick_options());
  // begin_run with an empty plan skips preset parsing, so even a Runner with no worker runs.
  ASSERT_EQ(RunnerTestPeer::begin_run(r, {}), "");
  r.join();
  std::vector<std::string> events = RunnerTestPeer::events(r);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(json_get_string(events[0], "ev"), "run");
  std::string summary = r.last_summary();
  // The last event's "d" member is exactly the summary object; the extra brace closes the outer
  // envelope.
  EXPECT_EQ(events[1].substr(events[1].find("\"d\":") + 4), summary + "}");
  // With no steps every counter is zero, every list empty, and the verdict "pass".
  EXPECT_EQ(summary.rfind(R"({"ev":"summary","verdict":"pass","reason":"","duration":0,"crashes":0,"skipped":0,)"
                          R"("vram_errors":0,"pcie_errors":0,"bad_sms":{},"isolated":0,"crash_list":[],"xid":[],)"
                          R"("bad_cpus":{},"ram_errors":0,"disk_errors":0,"sys":[],"errors":[]})",
                          0),
            0u)
      << summary;
}

TEST(Runner, ErrorHuntStopsAfterAnSmErrorButNotAfterCpuErrors) {
  struct Case {
    const char* name;
    std::vector<std::string> fault;  // the worker lines of the performance step
    bool hunt_runs;
    const char* verdict;
  } cases[] = {
      {"sm mismatch", {R"({"ev":"tick","bad":{"3":2}})"}, false, "fail"},
      {"crash", {R"({"ev":"crash","kind":"og_alu","msg":"x"})"}, false, "fail"},
      {"cpu and ram only",
       {R"({"ev":"cpu_tick","badcpu":{"5":1}})", R"({"ev":"result","kind":"ram","errors":1})"},
       true,
       "fail"},
      {"nothing", {}, true, "pass"},
  };
  for (const Case& c : cases) {
    // A fresh directory and Runner per case, so one case's run files and state cannot leak into
    // the next.
    TempDir dir;
    std::vector<std::string> ran;
    // What the state tells the pages of the steps still to be passed over:
    // after the fault, and once the runner has gone on to the per-core steps.
    std::string after_fault, at_isolate;
    Runner* self = nullptr;
    Runner r(info_script(dir, std::string(kGpuInfo) + "\n"), dir.file("data"),
             quick_options([&](int, const Step& s, const GpuDesc&) {
               if (s.id == "perf") {
                 // Feeds the case's worker lines into the runner's state as if the performance
                 // step had produced them, before that step returns.
                 for (const std::string& line : c.fault) RunnerTestPeer::fold(*self, s, line);
                 // Taken at the end of perf, before any hunt round is decided.
                 after_fault = self->state_json(UINT64_MAX);
               }
               // Only the first isolate step is sampled, showing what the state reports once the
               // hunt rounds are behind.
               if (s.group == StepGroup::kIsolate && at_isolate.empty()) at_isolate = self->state_json(UINT64_MAX);
               ran.push_back(to_text(s.group));
               return StepStatus::kOk;
             }));
    self = &r;
    ASSERT_EQ(r.start("eroare", 0, 87, ""), "") << c.name;
    r.join();
    // The 24 rounds follow the performance step (index 0).
    std::string rounds;
    // Builds "1,2,...,24", the step indexes of the hunt rounds that must be listed for skipping.
    for (int i = 1; i <= 24; ++i) rounds += (i > 1 ? "," : "") + std::to_string(i);
    if (c.hunt_runs) {
      // CPU and RAM errors, or none, leave the hunt scheduled, so the state announces no skips.
      EXPECT_EQ(after_fault.find("will_skip"), std::string::npos) << c.name << ": " << after_fault;
    } else {
      EXPECT_NE(after_fault.find(",\"will_skip\":[" + rounds + "],\"total\":"), std::string::npos)
          << c.name << ": " << after_fault;
    }
    // The skip list is cleared once the skipped rounds are passed, and does not survive the end of
    // the run.
    EXPECT_EQ(at_isolate.find("will_skip"), std::string::npos) << c.name << ": " << at_isolate;
    EXPECT_EQ(r.state_json(UINT64_MAX).find("will_skip"), std::string::npos) << c.name;
    size_t hunts = std::count(ran.begin(), ran.end(), "hunt");
    EXPECT_EQ(hunts, c.hunt_runs ? 24u : 0u) << c.name;
    // The isolate steps run in every case, faults or not.
    EXPECT_EQ(std::count(ran.begin(), ran.end(), "isolate"), 4) << c.name;  // cc 8.6: gemma, gemm, sgemm, tensor
    std::vector<std::string> events = RunnerTestPeer::events(r);
    std::vector<std::string> skips = events_of(events, "skip");
    EXPECT_EQ(skips.size(), c.hunt_runs ? 0u : 24u) << c.name;
    if (!c.hunt_runs) {
      // The first skip event carries the reason for passing over the rounds.
      EXPECT_EQ(json_get_string(skips[0], "why"), "error found - going to per-core tests");
      // Each skipped round: step (est_s 0, clock 0), skip, step_end "skipped".
      std::vector<std::string> steps = events_of(events, "step");
      ASSERT_EQ(steps.size(), 24u);
      // The first skipped round is step index 1, right after perf at index 0.
      EXPECT_NE(steps[0].find(R"("s":1,)"), std::string::npos) << steps[0];
      EXPECT_NE(steps[0].find(R"({"ev":"step","id":"hunt_gemma_1","label":)"), std::string::npos) << steps[0];
      EXPECT_NE(steps[0].find(R"(,"est_s":0,"clock":0})"), std::string::npos) << steps[0];
      // Index 1 because perf's step_end comes first.
      EXPECT_EQ(step_end_statuses(events)[1], "hunt_gemma_1=skipped");
    }
    // CPU or RAM errors still fail the run even though they leave the hunt in place.
    EXPECT_EQ(json_get_string(r.last_summary(), "verdict"), c.verdict) << c.name;
  }
}

TEST(Runner, TerminalModePrintsProgressLines) {
  TempDir dir;
  TerminalProgress progress;
  RunnerOptions options = quick_options([](int, const Step&, const GpuDesc&) { return StepStatus::kOk; });
  options.observer = &progress;
  Runner r(dir.file("no-such-worker"), dir.file("data"), options);
  // Capture spans start and join, so lines the observer prints from the run's thread are included.
  testing::internal::CaptureStdout();
  ASSERT_EQ(r.start("lista", 0, 87, "r_quick,r_full"), "");
  r.join();
  // One line per step, numbered [i/n] over the plan; the wording after the group name comes from
  // the step labels as they are.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[1/2] RAM: 2 treceri\n[2/2] RAM: 10 treceri\n");
}

// A run id whose file exists gets a suffix; the earlier file is untouched.
TEST(Runner, RunIdsNeverReplaceAnEarlierRun) {
  TempDir dir;
  Runner r(dir.file("no-such-worker"), dir.file("data"),
           quick_options([](int, const Step&, const GpuDesc&) { return StepStatus::kOk; }));
  long long now = static_cast<long long>(wall_seconds());
  // Files for every second from now to four seconds ahead, so the id of a run started within that
  // window already exists.
  for (long long t = now; t < now + 5; ++t) write_file(dir.file("data/runs/" + run_id_for_time(t) + ".jsonl"), "old\n");
  ASSERT_EQ(r.start("lista", 0, 87, "r_quick"), "");
  r.join();
  std::string id = RunnerTestPeer::run_id(r);
  // 15 characters plus a two-character suffix.
  ASSERT_EQ(id.size(), 17u) << id;
  // The first free suffix is "-2", and the earlier file keeps its "old" content.
  EXPECT_EQ(id.substr(15), "-2");
  EXPECT_EQ(read_test_file(dir.file("data/runs/" + id.substr(0, 15) + ".jsonl")), "old\n");
  ASSERT_EQ(r.start("lista", 0, 87, "r_quick"), "");
  r.join();
  // A second run within the same second must also get an id unused so far.
  EXPECT_NE(RunnerTestPeer::run_id(r), id);
}

TEST(RunnerConcurrency, SecondStartIsRefusedWhileARunIsActive) {
  TempDir dir;
  Gate gate;
  Runner r(dir.file("no-such-worker"), dir.file("data"), quick_options(gate.runner()));
  ASSERT_EQ(r.start("lista", 0, 87, "r_quick,r_full"), "");
  std::string id = RunnerTestPeer::run_id(r);
  // Waits until the first step is actually inside the gate, so the run is certainly active.
  ASSERT_TRUE(eventually([&] { return gate.calls.load() != 0; }));
  EXPECT_EQ(r.start("lista", 0, 87, "r_quick"), "a test is already running");
  // An unknown preset is still reported as such during a run, so the plan name is checked before
  // the busy state.
  EXPECT_EQ(r.start("nope", 0, 87, ""), "unknown test plan");
  EXPECT_EQ(RunnerTestPeer::run_id(r), id);
  EXPECT_TRUE(r.is_running());
  gate.release();
  r.join();
  // Releasing the gate lets both steps of the original run complete normally.
  EXPECT_EQ(step_end_statuses(RunnerTestPeer::events(r)), (std::vector<std::string>{"ram2=ok", "ram10=ok"}));
  EXPECT_EQ(r.start("lista", 0, 87, "r_quick"), "");  // a finished run does not block the next
  r.join();
}

TEST(RunnerConcurrency, TwentySimultaneousStartsGiveOneRun) {
  TempDir dir;
  Gate gate;
  Runner r(dir.file("no-such-worker"), dir.file("data"), quick_options(gate.runner()));
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::string> answers(20);
  std::vector<std::thread> threads;
  for (int i = 0; i < 20; ++i) {
    threads.emplace_back([&, i] {
      ++ready;
      while (!go.load()) std::this_thread::yield();
      answers[i] = r.start("lista", 0, 87, "c_stress");
    });
  }
  const bool all_ready = eventually([&] { return ready.load() == 20; });
  // go is set before the readiness assertion so the threads always leave their spin and can be
  // joined; returning with joinable threads would terminate the process.
  go.store(true);
  for (auto& t : threads) t.join();
  ASSERT_TRUE(all_ready);
  // Exactly one start is accepted and the other nineteen get the busy text.
  EXPECT_EQ(std::count(answers.begin(), answers.end(), ""), 1);
  EXPECT_EQ(std::count(answers.begin(), answers.end(), "a test is already running"), 19);
  gate.release();
  r.join();
  // c_stress has one step, so a single call shows that only one run executed.
  EXPECT_EQ(gate.calls.load(), 1);
  EXPECT_EQ(events_of(RunnerTestPeer::events(r), "run").size(), 1u);
}

// The destructor stops a running plan and waits for its summary.
TEST(RunnerConcurrency, DestructorWaitsForTheStoppedRun) {
  TempDir dir;
  std::string runs = dir.file("data/runs");
  std::atomic<int> calls{0};
  {
    Runner r(dir.file("no-such-worker"), dir.file("data"), quick_options([&](int, const Step&, const GpuDesc&) {
               ++calls;
               // The sleep keeps the first step busy while the scope closes.
               std::this_thread::sleep_for(std::chrono::milliseconds(50));
               // Returns kStopped, so even if the stop came late this step does not count as ok.
               return StepStatus::kStopped;
             }));
    ASSERT_EQ(r.start("lista", 0, 87, "ai_cpu,c_stress,c_single,r_quick,r_full"), "");
    while (calls.load() == 0) std::this_thread::yield();
  }
  // Destruction stopped the plan before a second step could begin.
  EXPECT_EQ(calls.load(), 1);
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(runs)) files.push_back(e.path());
  // One run file, written completely, with the stop attributed to the user.
  ASSERT_EQ(files.size(), 1u);
  std::string last = split_lines(read_test_file(files[0].string())).back();
  EXPECT_EQ(json_get_string(last, "verdict"), "stopped");
  EXPECT_EQ(json_get_string(last, "reason"), "user");
}

TEST(RunnerConcurrency, RefreshProbesOnlyBetweenRuns) {
  TempDir dir;
  Gate gate;
  Runner r(info_script(dir, R"({"ev":"info","cuda":false,"error":"first"})"), dir.file("data"),
           quick_options(gate.runner()));
  // The constructor already probed once, so info_json(false) returns that cached answer.
  EXPECT_NE(r.info_json(false).find(R"("error":"first")"), std::string::npos);
  ASSERT_EQ(r.start("lista", 0, 87, "r_quick"), "");
  // Rewriting info.txt changes what the next probe reads.
  write_file(dir.file("info.txt"), std::string(kGpuInfo));
  // A refresh asked for during a run keeps the cached answer instead of probing.
  EXPECT_NE(r.info_json(true).find(R"("error":"first")"), std::string::npos);  // not during a run
  gate.release();
  r.join();
  // Without refresh the cache still holds the old probe even after the run.
  EXPECT_NE(r.info_json(false).find(R"("error":"first")"), std::string::npos);
  std::string fresh = r.info_json(true);
  EXPECT_NE(fresh.find(R"("cuda":true,"cuda_version":"12.4","error":"")"), std::string::npos) << fresh;
  // rapid needs a GPU; it is accepted only because the refresh replaced the GPU list.
  EXPECT_EQ(r.start("rapid", 0, 87, ""), "");  // the new GPU list is used
  r.stop();
  r.join();
}

// Concurrent refresh requests join the probe in flight instead of queueing
// one worker start each.
TEST(RunnerConcurrency, SimultaneousRefreshesShareOneProbe) {
  TempDir dir;
  write_file(dir.file("info.txt"), std::string(kGpuInfo) + "\n");
  // The probe answers only once the test says so, when every caller is in.
  const std::string worker = dir.file("slow-worker.sh");
  // The script logs each start to a file, waits for the go file, then prints info.txt, so the test
  // controls when a probe finishes and can count probes.
  write_file(worker, "#!/bin/sh\necho start >> '" + dir.file("starts") + "'\nwhile [ ! -e '" + dir.file("go") +
                         "' ]; do sleep 0.02; done\ncat '" + dir.file("info.txt") + "'\n");
  fs::permissions(worker, fs::perms::owner_all);
  write_file(dir.file("go"), "");  // the constructor's probe goes at once
  Runner r(worker, dir.file("data"), quick_options());
  // The constructor's probe is the only one so far.
  ASSERT_EQ(split_lines(read_test_file(dir.file("starts"))).size(), 1u);
  // Without the go file the next probe blocks until the test recreates it.
  fs::remove(dir.file("go"));
  constexpr int kCallers = 20;
  std::vector<long> tids(kCallers, 0);
  std::atomic<int> calling{0};
  std::atomic<int> with_gpu{0};
  std::vector<std::thread> requests;
  for (int i = 0; i < kCallers; ++i) {
    requests.emplace_back([&, i] {
      tids[i] = thread_id();
      ++calling;
      // Each caller asks for a refresh; every one must receive the GPU answer, whether it started
      // the probe or joined it.
      if (r.info_json(true).find("\"cuda\":true") != std::string::npos) ++with_gpu;
    });
  }
  // Every caller is in once all of them sleep: one waits for the probe's
  // output, the others for that probe to end. One still on its way would be
  // running, not asleep.
  EXPECT_TRUE(eventually(
      [&] {
        if (calling.load() < kCallers) return false;
        for (long tid : tids)
          if (thread_state(tid) != 'S') return false;
        return true;
      },
      60000));
  write_file(dir.file("go"), "");
  for (auto& t : requests) t.join();
  EXPECT_EQ(with_gpu.load(), kCallers);
  // Twenty refreshes added one worker start in total.
  EXPECT_EQ(split_lines(read_test_file(dir.file("starts"))).size(), 2u);
  // Once it has ended, the next refresh probes afresh.
  r.info_json(true);
  // go still exists, so this probe finishes at once and adds a third start.
  EXPECT_EQ(split_lines(read_test_file(dir.file("starts"))).size(), 3u);
}

// The info line counts wherever it is in the worker's output: after a flood
// of loader messages (LD_DEBUG writes them on the same pipe), and not
// displaced by a later line that merely mentions it.
TEST(RunnerProbe, InfoLineFoundBehindLoaderNoise) {
  TempDir dir;
  std::string noise;
  while (noise.size() < 300000) noise += "     12345:\tsymbol=cuInit;  lookup in file=libcuda.so.1 [0]\n";
  // A later line that contains an info object inside other text; it must not replace the earlier
  // real line.
  const std::string decoy = "     12345:\tcalling fini: {\"ev\":\"info\",\"cuda\":false} [0]\n";
  Runner r(info_script(dir, noise + kGpuInfo + "\n" + decoy), dir.file("data"), quick_options());
  const std::string body = r.info_json(false);
  EXPECT_NE(body.find("\"cuda\":true,\"cuda_version\":\"12.4\",\"error\":\"\""), std::string::npos)
      << body.substr(0, 300);
  // The escaped quotes of the name reach the body still escaped.
  EXPECT_NE(body.find("Sim \\\"X\\\" GPU"), std::string::npos);
}

// GPUs are matched to NVML devices by bus id; a match brings the maximum
// clock from a full sample, a GPU without one keeps -1 for both.
TEST(RunnerProbe, MatchesGpusToNvmlDevicesByBus) {
  // Two simulated NVML devices: device 0 with a 1995 MHz maximum clock, device 1 on bus 0x0a, and
  // a driver version that is reported as given.
  ScopedEnv config("ORVEL_SIM_NVML", "devices=2;dev0.max_clock_gpu=1995;dev1.pci_bus=0x0a;driver=550.54.14");
  // Unset, so no state left from another test affects the simulated devices.
  ScopedEnv state("ORVEL_SIM_NVML_STATE", nullptr);
  LoadedSimNvml sim;
  ASSERT_TRUE(sim.loaded());
  TempDir dir;
  std::string info =
      R"({"ev":"info","cuda":true,"cuda_version":"12.4","gpus":[)"
      R"({"index":0,"name":"A","vram_mb":8192,"sms":4,"cc":"8.6","bus":"0a:00.0"},)"
      R"({"index":1,"name":"B","vram_mb":8192,"sms":4,"cc":"8.6","bus":"2b:00.0"},)"
      R"({"index":2,"name":"C","vram_mb":8192,"sms":4,"cc":"8.6","bus":"77:00.0"}]})";
  {
    Runner r(info_script(dir, info + "\n"), dir.file("data"),
             quick_options([](int, const Step&, const GpuDesc&) { return StepStatus::kOk; }));
    std::string body = r.info_json(false);
    // clock_lock reads "nvml" and admin true only when the tests run as root; otherwise clock_lock
    // is empty and admin false.
    EXPECT_NE(body.find(R"("driver":"550.54.14","clock_lock":")" + std::string(geteuid() == 0 ? "nvml" : "") +
                        R"(","admin":)" + (geteuid() == 0 ? "true" : "false")),
              std::string::npos)
        << body;
    // GPU A on bus 0a matches NVML device 1, and its maximum clock comes from that device's
    // sample.
    EXPECT_NE(body.find(R"("bus":"0a:00.0","cc":"8.6","sms":4,"vram_mb":8192,"max_clock":2100,"nvml":1})"),
              std::string::npos)
        << body;
    EXPECT_NE(body.find(R"("bus":"2b:00.0","cc":"8.6","sms":4,"vram_mb":8192,"max_clock":1995,"nvml":0})"),
              std::string::npos);
    // No NVML device is on bus 77, so both max_clock and nvml stay -1.
    EXPECT_NE(body.find(R"("bus":"77:00.0","cc":"8.6","sms":4,"vram_mb":8192,"max_clock":-1,"nvml":-1})"),
              std::string::npos);
    // The run header carries the matched GPU and the driver.
    ASSERT_EQ(r.start("lista", 1, 87, "g_perf"), "");
    r.join();
    std::string header = RunnerTestPeer::events(r).front();
    EXPECT_NE(header.find(R"("driver":"550.54.14")"), std::string::npos) << header;
    EXPECT_NE(header.find(R"("name":"B","bus":"2b:00.0","cc":"8.6","sms":4,"vram_mb":8192,"max_clock":1995})"),
              std::string::npos)
        << header;
  }
}

// The real worker's info mode on the simulated CUDA driver, matched to the
// simulated NVML; then the same with a driver whose cuInit fails, and with no
// driver at all.
TEST(RunnerProbe, RealWorkerOnTheSimulatedDriver) {
  ProgramResult listing =
      run_program({ORVEL_GPU_EXE, "--worker", "--info"}, {std::string("LD_LIBRARY_PATH=") + SIM_CUDA_DIR});
  if (listing.output.find("\"ev\":\"info\"") == std::string::npos) GTEST_SKIP() << "no info mode in this build";
  ScopedEnv nvml_config("ORVEL_SIM_NVML", "devices=1;driver=550.54.14");
  LoadedSimNvml sim;
  ASSERT_TRUE(sim.loaded());
  struct Case {
    const char* lib_dir;
    const char* cuda_config;
    bool cuda;
  } cases[] = {
      {SIM_CUDA_DIR, "", true},
      {SIM_CUDA_DIR, "fail=cuInit:100", false},
      {"/nonexistent", "", false},
  };
  for (const Case& c : cases) {
    // Each case sets the library path and the simulated CUDA configuration; the Runner's probe and
    // the direct run below both see them.
    ScopedEnv ld("LD_LIBRARY_PATH", c.lib_dir);
    ScopedEnv cuda("ORVEL_SIM_CUDA", c.cuda_config);
    TempDir dir;
    Runner r(ORVEL_GPU_EXE, dir.file("data"), quick_options());
    std::string body = r.info_json(false);
    expect_valid_json(body);
    // Run directly under the same environment to learn the worker's own error text, which the body
    // and the start refusal must repeat.
    std::string worker = run_program({ORVEL_GPU_EXE, "--worker", "--info"}).output;
    if (c.cuda) {
      EXPECT_NE(body.find(R"("cuda":true,"cuda_version":"12.4","error":"","driver":"550.54.14",)"),
                std::string::npos)
          << body;
      EXPECT_NE(body.find(R"("gpus":[{"index":0,"name":"Sim GPU","bus":"2b:00.0","cc":"8.6",)"), std::string::npos)
          << body;
      // The info body lists the presets right after the GPUs, and includes the g_perf test.
      EXPECT_NE(body.find(R"("max_clock":2100,"nvml":0}],"presets":[{"id":"rapid")"), std::string::npos) << body;
      EXPECT_NE(body.find(R"("id":"g_perf")"), std::string::npos);
    } else {
      std::string error = json_get_string(worker, "error");
      ASSERT_FALSE(error.empty()) << worker;
      EXPECT_NE(body.find(R"("cuda":false,"cuda_version":"","error":)" + json_quote(error)), std::string::npos)
          << body;
      EXPECT_NE(body.find(R"("gpus":[],)"), std::string::npos);
      // With no working CUDA, a GPU preset is refused with the worker's own error.
      EXPECT_EQ(r.start("rapid", 0, 87, ""), error);
    }
  }
}

}  // namespace orvel::tester
