// The monitor thread on the simulated NVML: the live body, sensor events of
// the run GPU, and the stop after three hot samples in a row.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "common/json/json_check.h"
#include "common/json/flat_json.h"
#include "tester/runner/runner.h"
#include "tests/support/eventually.h"
#include "tests/support/nvml_sim_support.h"
#include "tests/support/runner_support.h"
#include "tests/support/test_support.h"
#include "tests/tester/runner/runner_test_peer.h"

namespace orvel::tester {

namespace fs = std::filesystem;

namespace {

// Options whose steps last until the run is stopped (or `max_ms` passed).
// `began`, when given, counts the steps that have begun.
RunnerOptions waiting_steps(Runner*& runner, int max_ms, std::atomic<int>* began = nullptr) {
  RunnerOptions o = quick_options([&runner, max_ms, began](int, const Step&, const GpuDesc&) {
    if (began) ++*began;
    // max_ms is the length of a step that is not stopped, not a hang bound.
    return eventually([&] { return RunnerTestPeer::stop_requested(*runner); }, max_ms) ? StepStatus::kStopped
                                                                                       : StepStatus::kOk;
  });
  o.timing.probe_limit_ms = 5000;
  return o;
}

// A worker stand-in whose info line lists one GPU on `bus`.
std::string info_worker(const TempDir& dir, const std::string& bus) {
  return info_script(dir, R"({"ev":"info","cuda":true,"cuda_version":"12.4","gpus":[{"index":0,"name":"G",)"
                          R"("vram_mb":8192,"sms":4,"cc":"8.6","bus":")" + bus + R"("}]})" "\n");
}

// Replaces the simulator's state file in one step: it is read on every call.
void set_state(const TempDir& dir, const std::string& text) {
  write_file(dir.file("state.tmp"), text);
  fs::rename(dir.file("state.tmp"), dir.file("state"));
}

std::vector<double> sensor_temps(const std::vector<std::string>& events) {
  std::vector<double> out;
  for (const std::string& e : events)
    if (json_get_string(e, "ev") == "sensor") out.push_back(json_get_number(e, "temp", -2));
  return out;
}

TEST(RunnerMonitor, LiveBodyAndSensorEventsOfTheRunGpu) {
  TempDir dir;
  set_state(dir, "");
  ScopedEnv config("ORVEL_SIM_NVML", "devices=2;dev1.temp_c=50;dev1.name=Other;reasons=0x4");
  ScopedEnv state("ORVEL_SIM_NVML_STATE", dir.file("state"));
  LoadedSimNvml sim;
  ASSERT_TRUE(sim.loaded());
  // The run's GPU is the second NVML device.
  Runner* self = nullptr;
  Runner r(info_worker(dir, "2c:00.0"), dir.file("data"), waiting_steps(self, 150));
  self = &r;
  ASSERT_TRUE(eventually([&] { return r.live_json() != "[]"; }));
  std::string live = r.live_json();
  EXPECT_EQ(live,
            R"([{"nvml":0,"name":"Sim GPU","bus":"2b:00.0","temp":45,"clk":1500,"mem_clk":7000,"power":30,)"
            R"("limit":200,"util":0,"fan":30,"vram_used_mb":512,"throttle":4,"pstate":8},)"
            R"({"nvml":1,"name":"Other","bus":"2c:00.0","temp":50,"clk":1500,"mem_clk":7000,"power":30,)"
            R"("limit":200,"util":0,"fan":30,"vram_used_mb":512,"throttle":4,"pstate":8}])");
  EXPECT_EQ(RunnerTestPeer::last_temp(r), -1);  // readings are taken only during a run
  EXPECT_TRUE(sensor_temps(RunnerTestPeer::events(r)).empty());

  ASSERT_EQ(r.start("lista", 0, 87, "g_perf"), "");
  r.join();
  std::vector<std::string> events = RunnerTestPeer::events(r);
  std::vector<double> temps = sensor_temps(events);
  ASSERT_GE(temps.size(), 2u);
  for (double t : temps) EXPECT_EQ(t, 50);
  // A sample taken as the run starts, before its thread begins the first
  // step, belongs to no step (-1); every later one to the step that was
  // running.
  bool in_step = false;
  for (const std::string& e : events) {
    if (json_get_string(e, "ev") != "sensor") continue;
    if (e.find(R"(,"s":0,)") != std::string::npos) {
      in_step = true;
    } else {
      EXPECT_FALSE(in_step) << e;
      EXPECT_NE(e.find(R"(,"s":-1,)"), std::string::npos) << e;
    }
    EXPECT_NE(e.find(R"("d":{"ev":"sensor","temp":50,"clk":1500,"mem_clk":7000,"power":30,"util":0,"fan":30,)"
                     R"("throttle":4}})"),
              std::string::npos)
        << e;
  }
  EXPECT_EQ(RunnerTestPeer::last_temp(r), 50);
  EXPECT_NE(r.last_summary().find(R"("verdict":"pass")"), std::string::npos);

  // After the run the live body keeps moving, the event list does not.
  set_state(dir, "dev0.temp_c=61");
  ASSERT_TRUE(eventually([&] { return r.live_json().find(R"("temp":61)") != std::string::npos; }));
  EXPECT_EQ(RunnerTestPeer::events(r), events);
}

TEST(RunnerMonitor, WithoutNvmlNothingIsSampled) {
  if (real_nvml_present()) GTEST_SKIP() << "a real NVML is installed";
  TempDir dir;
  Runner* self = nullptr;
  Runner r(info_worker(dir, "2b:00.0"), dir.file("data"), waiting_steps(self, 100));
  self = &r;
  ASSERT_EQ(r.start("lista", 0, 60, "g_perf"), "");
  r.join();
  EXPECT_EQ(r.live_json(), "[]");
  EXPECT_TRUE(sensor_temps(RunnerTestPeer::events(r)).empty());
  EXPECT_NE(r.last_summary().find(R"("verdict":"pass","reason":"")"), std::string::npos) << r.last_summary();
}

// Three samples in a row at or above the limit stop the run; a cooler
// sample starts the count again; each run needs three of its own.
TEST(RunnerMonitor, TemperatureStop) {
  TempDir dir;
  set_state(dir, "");
  ScopedEnv config("ORVEL_SIM_NVML", "devices=1");
  ScopedEnv state("ORVEL_SIM_NVML_STATE", dir.file("state"));
  LoadedSimNvml sim;
  ASSERT_TRUE(sim.loaded());
  Runner* self = nullptr;
  std::atomic<int> began{0};
  Runner r(info_worker(dir, "2b:00.0"), dir.file("data"), waiting_steps(self, 10000, &began));
  self = &r;

  struct Case {
    const char* queue;
    std::vector<double> temps;  // the readings up to the stop
    bool earlier_error;
    const char* verdict;
  } cases[] = {
      {"81+82+79+81+81+81", {81, 82, 79, 81, 81, 81}, false, "stopped"},
      {"80+79+80+80+80", {80, 79, 80, 80, 80}, false, "stopped"},  // equal to the limit counts
      {"90+90+90", {90, 90, 90}, true, "fail"},
  };
  for (const Case& c : cases) {
    // Cool between runs; the next run starts at once after the last.
    set_state(dir, "temp_c=45");
    const int steps_before = began.load();
    ASSERT_EQ(r.start("lista", 0, 80, "g_perf,g_cuda"), "") << c.queue;
    if (c.earlier_error) RunnerTestPeer::fold(r, Step{}, R"({"ev":"tick","bad":{"2":1}})");
    // The heat comes once the first step runs: a stop asked for before it
    // begins ends the run with no step at all.
    ASSERT_TRUE(eventually([&] { return began.load() > steps_before; })) << c.queue;
    set_state(dir, std::string("temps=") + c.queue);
    r.join();
    std::vector<std::string> events = RunnerTestPeer::events(r);
    std::vector<double> temps = sensor_temps(events);
    while (!temps.empty() && temps.front() == 45) temps.erase(temps.begin());
    ASSERT_GE(temps.size(), c.temps.size()) << c.queue;
    temps.resize(c.temps.size());
    EXPECT_EQ(temps, c.temps) << c.queue;
    std::string summary = r.last_summary();
    EXPECT_NE(summary.find(std::string(R"("verdict":")") + c.verdict + R"(","reason":"temperature")"),
              std::string::npos)
        << summary;
    // The stop ended the first step; the second never started.
    std::string ends;
    for (const std::string& e : events)
      if (json_get_string(e, "ev") == "step_end") ends += json_get_string(e, "status") + ";";
    EXPECT_EQ(ends, "stopped;") << c.queue;
    EXPECT_TRUE(is_json_object(summary));
  }
}

}  // namespace

}  // namespace orvel::tester
