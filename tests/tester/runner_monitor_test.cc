// The monitor thread on the simulated NVML: the live body, sensor events of
// the run GPU, and the stop after three hot samples in a row.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "common/json/json_check.h"
#include "common/json/flat_json.h"
#include "tester/runner.h"
#include "tests/support/nvml_sim_support.h"
#include "tests/support/test_support.h"

namespace orvel::tester {

namespace fs = std::filesystem;

struct MonitorTestPeer {
  // Steps that last until the run is stopped (or `max_ms` passed).
  static void use_waiting_steps(Runner& r, int max_ms) {
    r.step_runner_override = [&r, max_ms](int, const Step&, const GpuDesc&) {
      auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(max_ms);
      while (std::chrono::steady_clock::now() < end) {
        if (r.stop_requested.load()) return std::string("stopped");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      return std::string("ok");
    };
  }
  static void add_sm_mismatch(Runner& r, int sm) {
    std::lock_guard<std::mutex> lk(r.state_lock);
    r.sm_stats[sm].mismatch += 1;
  }
  static std::vector<std::string> events(Runner& r) {
    std::lock_guard<std::mutex> lk(r.state_lock);
    return r.events;
  }
  static double last_temp(Runner& r) {
    std::lock_guard<std::mutex> lk(r.state_lock);
    return r.last_temp;
  }
};

namespace {

RunnerTiming fast_timing() {
  RunnerTiming t;
  t.monitor_period_ms = 20;
  t.probe_limit_ms = 5000;
  return t;
}

// A worker stand-in whose info line lists one GPU on `bus`.
std::string info_worker(const TempDir& dir, const std::string& bus) {
  std::string path = dir.file("worker.sh");
  write_file(dir.file("info.txt"),
             R"({"ev":"info","cuda":true,"cuda_version":"12.4","gpus":[{"index":0,"name":"G","vram_mb":8192,)"
             R"("sms":4,"cc":"8.6","bus":")" + bus + R"("}]})" "\n");
  write_file(path, "#!/bin/sh\ncat '" + dir.file("info.txt") + "'\n");
  fs::permissions(path, fs::perms::owner_all);
  return path;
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

template <class F>
bool eventually(F f, int ms = 5000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return f();
}

TEST(RunnerMonitor, LiveBodyAndSensorEventsOfTheRunGpu) {
  TempDir dir;
  set_state(dir, "");
  ScopedEnv config("ORVEL_SIM_NVML", "devices=2;dev1.temp_c=50;dev1.name=Other;reasons=0x4");
  ScopedEnv state("ORVEL_SIM_NVML_STATE", dir.file("state"));
  LoadedSimNvml sim;
  ASSERT_TRUE(sim.loaded());
  // The run's GPU is the second NVML device.
  Runner r(info_worker(dir, "2c:00.0"), dir.file("data"), fast_timing());
  ASSERT_TRUE(eventually([&] { return r.live_json() != "[]"; }));
  std::string live = r.live_json();
  EXPECT_EQ(live,
            R"([{"nvml":0,"name":"Sim GPU","bus":"2b:00.0","temp":45,"clk":1500,"mem_clk":7000,"power":30,)"
            R"("limit":200,"util":0,"fan":30,"vram_used_mb":512,"throttle":4,"pstate":8},)"
            R"({"nvml":1,"name":"Other","bus":"2c:00.0","temp":50,"clk":1500,"mem_clk":7000,"power":30,)"
            R"("limit":200,"util":0,"fan":30,"vram_used_mb":512,"throttle":4,"pstate":8}])");
  EXPECT_EQ(MonitorTestPeer::last_temp(r), -1);  // readings are taken only during a run
  EXPECT_TRUE(sensor_temps(MonitorTestPeer::events(r)).empty());

  MonitorTestPeer::use_waiting_steps(r, 150);
  ASSERT_EQ(r.start("lista", 0, 87, "g_perf"), "");
  r.join();
  std::vector<std::string> events = MonitorTestPeer::events(r);
  std::vector<double> temps = sensor_temps(events);
  ASSERT_GE(temps.size(), 2u);
  for (double t : temps) EXPECT_EQ(t, 50);
  for (const std::string& e : events) {
    if (json_get_string(e, "ev") != "sensor") continue;
    EXPECT_NE(e.find(R"(,"s":0,)"), std::string::npos) << e;  // the step that was running
    EXPECT_NE(e.find(R"("d":{"ev":"sensor","temp":50,"clk":1500,"mem_clk":7000,"power":30,"util":0,"fan":30,)"
                     R"("throttle":4}})"),
              std::string::npos)
        << e;
  }
  EXPECT_EQ(MonitorTestPeer::last_temp(r), 50);
  EXPECT_NE(r.last_summary().find(R"("verdict":"pass")"), std::string::npos);

  // After the run the live body keeps moving, the event list does not.
  set_state(dir, "dev0.temp_c=61");
  ASSERT_TRUE(eventually([&] { return r.live_json().find(R"("temp":61)") != std::string::npos; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_EQ(MonitorTestPeer::events(r), events);
}

TEST(RunnerMonitor, WithoutNvmlNothingIsSampled) {
  if (real_nvml_present()) GTEST_SKIP() << "a real NVML is installed";
  TempDir dir;
  Runner r(info_worker(dir, "2b:00.0"), dir.file("data"), fast_timing());
  MonitorTestPeer::use_waiting_steps(r, 100);
  ASSERT_EQ(r.start("lista", 0, 60, "g_perf"), "");
  r.join();
  EXPECT_EQ(r.live_json(), "[]");
  EXPECT_TRUE(sensor_temps(MonitorTestPeer::events(r)).empty());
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
  Runner r(info_worker(dir, "2b:00.0"), dir.file("data"), fast_timing());
  MonitorTestPeer::use_waiting_steps(r, 10000);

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
    ASSERT_EQ(r.start("lista", 0, 80, "g_perf,g_cuda"), "") << c.queue;
    if (c.earlier_error) MonitorTestPeer::add_sm_mismatch(r, 2);
    set_state(dir, std::string("temps=") + c.queue);
    r.join();
    std::vector<std::string> events = MonitorTestPeer::events(r);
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
