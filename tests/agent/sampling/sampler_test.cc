#include "agent/sampling/sampler.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "common/base/text.h"
#include "tests/agent/fake_collectors.h"
#include "tests/agent/problem_log_scope.h"
#include "tests/support/test_support.h"

namespace orvel::agent {
namespace {

// A sampler over a scripted machine: 4 CPUs (0, 1, 2, 3) in one package.
struct Rig {
  FakeMachine m;
  std::vector<GpuTelemetry> gpus;
  SteppingClock clock;
  SamplerSettings settings;
  std::unique_ptr<EventLog> events;  // kept, as by the agent, when there is a state folder
  std::unique_ptr<MetricsSampler> sampler;

  Rig() {
    m.facts.host = "pc";
    m.facts.threads = 4;
    m.facts.packages = {{0, "cpu", {0, 1, 2, 3}, 4}};
    m.times = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}};
    m.mem = {16ULL << 30, 8ULL << 30, 8ULL << 30, 0, 8ULL << 30, 0, 0};
  }
  MetricsSampler& start() {
    if (!settings.state_dir.empty()) events = std::make_unique<EventLog>(settings.state_dir + "/events.jsonl");
    sampler = std::make_unique<MetricsSampler>(settings, std::make_unique<FakeCollectors>(&m),
                                               std::make_unique<FakeGpus>(&gpus), events.get(), clock);
    return *sampler;
  }
  const std::string& pass(double after_s, bool detailed = false) {
    clock.advance(after_s);
    sampler->build_report(detailed);
    return sampler->report_json();
  }
};

bool has(const std::string& report, const std::string& part) {
  return report.find(part) != std::string::npos;
}

void add_times(std::vector<CpuTimes>& times, uint64_t busy, uint64_t total) {
  for (CpuTimes& t : times) t.busy += busy, t.total += total;
}

TEST(Sampler, LoadsAndRatesAcrossScriptedPasses) {
  Rig rig;
  rig.m.disks = {{"sda", "", "HDD", 1000, true, 1000, 2000, 10, 20, 1.0, NAN, {}}};
  rig.m.net = {{"eth0", "ethernet", 5000, 7000, true, 1000, {}}};
  rig.m.own_s = 2;
  MetricsSampler& s = rig.start();

  // First pass: no previous values, every load and rate is 0.
  add_times(rig.m.times, 50, 100);
  std::string r = rig.pass(1);
  EXPECT_TRUE(has(r, R"("cpu":{"pct":0,)")) << r;
  EXPECT_TRUE(has(r, R"("cores":[0,0,0,0])"));
  EXPECT_TRUE(has(r, R"("agent":{"cpu":0,)"));
  EXPECT_TRUE(has(r, R"("r":0,"w":0,)"));
  EXPECT_EQ(s.sample().net_rx, 0);

  // 10 ms later: the interval counts as 50 ms.
  rig.m.times[0].busy += 100, rig.m.times[0].total += 100;
  rig.m.times[1].busy += 0, rig.m.times[1].total += 100;
  rig.m.times[2].busy += 50, rig.m.times[2].total += 100;
  rig.m.times[3].busy += 30, rig.m.times[3].total += 20;  // busy > total: capped at 100
  rig.m.disks[0].read_bytes += 500;
  rig.m.disks[0].reads += 1;
  rig.m.disks[0].busy_s += 0.01;
  rig.m.net[0].rx_bytes += 1000;
  rig.m.own_s += 0.001;
  r = rig.pass(0.01);
  EXPECT_TRUE(has(r, R"("cpu":{"pct":56.25,)")) << r;  // 180 of 320, not capped
  EXPECT_TRUE(has(r, R"("cores":[100,0,50,100])"));
  EXPECT_TRUE(has(r, R"("load":[0.5,0.25,0.75])"));  // the kernel's load averages as read
  EXPECT_TRUE(has(r, R"("agent":{"cpu":2,)"));
  EXPECT_TRUE(has(r, R"("r":10000,"w":0,"kind":"HDD","fw":"","size":1000,"busy":20,"riops":20,)")) << r;
  EXPECT_DOUBLE_EQ(s.sample().net_rx, 20000);
  EXPECT_DOUBLE_EQ(s.sample().cpu, 56.25);

  // A CPU went offline: 0 for one pass. The interface's counter and the
  // disk's went backwards: 0, and the next pass measures from the new base.
  rig.m.times.erase(rig.m.times.begin() + 1);
  add_times(rig.m.times, 50, 100);
  rig.m.net[0].rx_bytes = 100;
  rig.m.disks[0].read_bytes = 10;
  r = rig.pass(1);
  EXPECT_TRUE(has(r, R"("cpu":{"pct":0,)"));
  EXPECT_TRUE(has(r, R"("cores":[0,0,0])"));
  EXPECT_TRUE(has(r, R"("r":0,"w":0,)")) << r;
  EXPECT_EQ(s.sample().net_rx, 0);

  add_times(rig.m.times, 25, 100);
  rig.m.net[0].rx_bytes += 300;
  rig.m.disks[0].read_bytes += 200;
  r = rig.pass(2);
  EXPECT_TRUE(has(r, R"("cpu":{"pct":25,)"));
  EXPECT_TRUE(has(r, R"("r":100,)"));
  EXPECT_DOUBLE_EQ(s.sample().net_rx, 150);

  // A broken collector leaves a gap, not a failed pass, and is reported
  // once however often it fails.
  TempDir dir;
  EventLog log(dir.file("events.jsonl"));
  {
    ProblemLogScope scope(log, rig.clock);
    rig.m.throw_on_disks = true;
    r = rig.pass(1);
    EXPECT_TRUE(has(r, R"("disks":[],)"));
    EXPECT_TRUE(has(r, R"("insights":[)"));
    rig.pass(1);
  }
  const std::vector<std::string> events = split_lines(read_test_file(dir.file("events.jsonl")));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_NE(events[0].find("(broken)"), std::string::npos) << events[0];
}

// The guard sees the report's df figure and which file systems are mounted.
TEST(Sampler, GuardGetsTheReportedFilesystemUseAndTheMounts) {
  Rig rig;
  DiskStat d;
  d.name = "sda";
  d.volumes = {{"/", "/dev/sda1", "ext4", 1000, 950, 10, 98.96}, {"/mnt/slow", "/dev/sda2", "ext4", 0, 0, 0, NAN}};
  rig.m.disks = {d};
  rig.m.mounts = std::vector<std::string>{"/", "/mnt/slow", "/mnt/unmeasured"};
  rig.start();
  const std::string& r = rig.pass(1);
  EXPECT_TRUE(has(r, R"("avail":10,"used_pct":98.96})")) << r;
  const GuardInputs& in = rig.sampler->guard_inputs();
  ASSERT_EQ(in.filesystems.size(), 1u);  // a volume without a size is not judged
  EXPECT_DOUBLE_EQ(in.filesystems[0].used_pct, 98.96);
  EXPECT_EQ(in.mount_points, rig.m.mounts);
}

TEST(Sampler, HottestPackageAndTheTemperatureOverride) {
  struct Case {
    const char* what;
    std::vector<TempReading> temps;
    std::optional<double> simulated;
    const char* expect;
    double guard_crit;
  } cases[] = {
      {"70 and 80", {{"CPU 1", "a", 70, 0, 0}, {"CPU 2", "b", 80, 0, 1}}, {},
       R"("temp":80,"temp_crit":100,)", 100},
      {"80 and 80", {{"CPU 1", "a", 80, 0, 0}, {"CPU 2", "b", 80, 0, 1}}, {}, R"("hot":0,)", 100},
      {"crit from the last entry", {{"CPU 1", "a", 60, 90, 0}, {"CPU 1", "b", 61, 95, 0}, {"x", "y", 99, 0, -1}},
       {}, R"("temp":61,"temp_crit":95,)", 95},
      {"none", {{"Placă", "acpitz", 40, 0, -1}}, {}, R"("temp":null,"temp_crit":100,)", 100},
      {"simulated 97", {{"CPU 1", "a", 50, 0, 0}}, 97, R"("temp":97,)", 100},
      {"simulated 0", {{"CPU 1", "a", 50, 0, 0}}, 0, R"("temp":0,)", 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    rig.m.facts.packages = {{0, "cpu", {0, 1}, 2}, {1, "cpu", {2, 3}, 2}};
    rig.m.temps = c.temps;
    rig.m.simulated_temp = c.simulated;
    rig.start();
    std::string r = rig.pass(1);
    EXPECT_TRUE(has(r, c.expect)) << r;
    EXPECT_EQ(rig.sampler->guard_inputs().cpu_temp_crit, c.guard_crit);
  }

  // The 80 of the second package is labelled with its number; 97 simulated
  // on one package raises the "hot", not the critical, insight.
  Rig rig;
  rig.m.facts.packages = {{0, "cpu", {0, 1}, 2}, {1, "cpu", {2, 3}, 2}};
  rig.m.temps = {{"CPU 1", "a", 70, 0, 0}, {"CPU 2", "b", 91, 0, 1}};
  rig.start();
  EXPECT_TRUE(has(rig.pass(1), R"("hot":1,)"));
  EXPECT_TRUE(has(rig.sampler->report_json(), "CPU 2 foarte cald: 91°C."));
}

TEST(Sampler, HistoryGpuAndGuardGpuTemperature) {
  Rig rig;
  GpuTelemetry nv;
  nv.name = "NV";
  nv.util_gpu = -1;  // unknown load: still the history GPU
  nv.temp_c = 70;
  nv.power_w = 100;
  rig.gpus = {nv};
  rig.m.others = {{"amd", "APU", true, 10, 95, NAN, 0, 0}, {"amd", "RX", false, 50, 75, 20, 0, 0}};
  rig.m.power = {40, "RAPL"};
  rig.start();
  std::string r = rig.pass(1, true);
  EXPECT_TRUE(std::isnan(rig.sampler->sample().gpu));
  EXPECT_EQ(rig.sampler->sample().gpu_temp, 70);
  EXPECT_EQ(rig.sampler->guard_inputs().gpu_temp, 75);  // the APU's 95 does not count
  EXPECT_EQ(rig.sampler->sample().gpu_w, 120);
  EXPECT_NEAR(rig.sampler->sample().wall_w, 205.56, 0.01);
  EXPECT_TRUE(has(r, R"("power_w":40,"power_src":"RAPL",)"));
  EXPECT_TRUE(has(r, R"("driver":"550.54.14")"));

  // Without NVIDIA: the first discrete other GPU, else the first at all.
  rig.gpus.clear();
  rig.pass(1);
  EXPECT_EQ(rig.sampler->sample().gpu, 50);
  rig.m.others.pop_back();
  rig.pass(1);
  EXPECT_EQ(rig.sampler->sample().gpu_temp, 95);
  EXPECT_TRUE(std::isnan(rig.sampler->guard_inputs().gpu_temp));
  rig.m.others.clear();
  r = rig.pass(1);
  EXPECT_TRUE(std::isnan(rig.sampler->sample().gpu));
  EXPECT_TRUE(has(r, R"("gpus":[],"power":{"cpu_w":40,"gpu_w":null,"measured_w":40,)")) << r;
}

// A power reading no part can draw is unknown wherever it shows: the
// processor's figure and its source, each GPU's row, the sums.
TEST(Sampler, BrokenPowerReadingsAreUnknownEverywhere) {
  struct Case {
    double w;
    bool shown;
  } cases[] = {{1e300, false}, {INFINITY, false}, {NAN, false}, {-3, false}, {10000.5, false}, {10000, true}};
  for (const Case& c : cases) {
    Rig rig;
    GpuTelemetry nv;
    nv.name = "NV";
    nv.temp_c = 60;
    nv.power_w = c.w;
    rig.gpus = {nv};
    rig.m.others = {{"amd", "RX", false, 50, 75, c.w, 0, 0}};
    rig.m.power = {c.w, "RAPL"};
    rig.start();
    const std::string r = rig.pass(1, true);
    SCOPED_TRACE(c.w);
    if (c.shown) {
      EXPECT_TRUE(has(r, R"("power_w":10000,"power_src":"RAPL",)")) << r;
      EXPECT_TRUE(has(r, R"("temp":60,"power_w":10000,)")) << r;
      EXPECT_TRUE(has(r, R"("temp":75,"power_w":10000,)")) << r;
      EXPECT_TRUE(has(r, R"("power":{"cpu_w":10000,"gpu_w":20000,"measured_w":30000,)")) << r;
      continue;
    }
    EXPECT_TRUE(has(r, R"("power_w":null,"power_src":"",)")) << r;
    EXPECT_TRUE(has(r, R"("temp":60,"power_w":null,)")) << r;
    EXPECT_TRUE(has(r, R"("temp":75,"power_w":null,)")) << r;
    EXPECT_TRUE(has(r, R"("power":{"cpu_w":null,"gpu_w":null,"measured_w":0,)")) << r;
  }
}

TEST(Sampler, ProcessesOnDetailedPassesOnly) {
  Rig rig;
  for (uint32_t pid = 1; pid <= 30; ++pid)
    rig.m.procs.push_back({pid, "p" + std::to_string(pid), "", 10.0, uint64_t{pid % 3} << 20});
  rig.start();
  std::string r = rig.pass(1, true);
  EXPECT_TRUE(has(r, R"("procs":[{"pid":1,"name":"p1","cmd":"","cpu":0,"rss":1048576},)")) << r;
  // Light passes neither read nor move the baseline.
  for (int i = 0; i < 60; ++i) EXPECT_TRUE(has(rig.pass(1), R"("procs":[],"procs_mem":[],)"));
  EXPECT_EQ(rig.m.process_reads, 1);
  for (ProcInfo& p : rig.m.procs) p.cpu += p.pid == 7 ? 120 : (p.pid <= 20 ? 6 : 0);
  rig.m.procs.erase(rig.m.procs.begin() + 29);  // pid 30 ended
  r = rig.pass(0, true);  // 60 s after the first detailed pass
  // pid 7: 120 s of CPU in 60 s = 200 %; then ties at 10 % in pid order.
  EXPECT_TRUE(has(r, R"("procs":[{"pid":7,"name":"p7","cmd":"","cpu":200,"rss":1048576},)"
                     R"({"pid":1,"name":"p1","cmd":"","cpu":10,)"))
      << r;
  size_t procs_at = r.find("\"procs\":"), mem_at = r.find("\"procs_mem\":"), ins_at = r.find("\"insights\":");
  std::string procs = r.substr(procs_at, mem_at - procs_at), mem = r.substr(mem_at, ins_at - mem_at);
  auto count = [](const std::string& s) {
    size_t n = 0;
    for (size_t i = s.find("\"pid\""); i != std::string::npos; i = s.find("\"pid\"", i + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count(procs), 12u);
  EXPECT_EQ(count(mem), 12u);
  EXPECT_TRUE(has(procs, R"({"pid":12,)"));   // the last of the ties at 10 %
  EXPECT_FALSE(has(procs, R"({"pid":13,)"));
  EXPECT_TRUE(has(mem, R"("procs_mem":[{"pid":2,)"));  // 2 MiB, lowest pid first
  EXPECT_TRUE(has(r, "Cel mai mult CPU îl ia „p7” (200% ≈ 2.0 nuclee)."));
}

TEST(Sampler, EventsEnergyAndStateFiles) {
  TempDir dir;
  Rig rig;
  rig.settings.state_dir = dir.path();
  rig.m.temps = {{"CPU", "pkg", 92, 0, 0}};
  write_file(dir.file("energy.txt"), "2024-05-02 500.000\n");
  rig.start();
  rig.pass(1);  // the first pass writes energy.txt and prunes
  EXPECT_EQ(read_test_file(dir.file("energy.txt")).substr(0, 15), "2024-05-02 500.");
  for (int i = 0; i < 120; ++i) rig.pass(1);
  rig.m.temps[0].value = 95;
  rig.pass(1);
  rig.m.temps[0].value = 50;
  for (int i = 0; i < 31; ++i) rig.pass(1);
  std::vector<std::string> lines = split_lines(read_test_file(dir.file("events.jsonl")));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], R"({"t":1700000000,"lvl":"info","key":"agent","ev":"start",)"
                      R"("text":"Agentul Orvel a pornit (PC pornit sau serviciu repornit)."})");
  EXPECT_EQ(lines[1], R"({"t":1700000001,"lvl":"warn","key":"cpu_hot","ev":"start",)"
                      R"("text":"CPU foarte cald: 92°C.","peak":92})");
  EXPECT_EQ(lines[2], R"({"t":1700000153,"lvl":"warn","key":"cpu_hot","ev":"end",)"
                      R"("text":"CPU foarte cald: 92°C.","dur":121,"peak":95})");

  // Past midnight the day starts at 0 and is written within a minute.
  rig.clock.date = "2024-05-03";
  for (int i = 0; i < 61; ++i) rig.pass(1);
  std::string energy = read_test_file(dir.file("energy.txt"));
  EXPECT_EQ(energy.substr(0, 11), "2024-05-03 ");
  double wh = std::stod(energy.substr(11));  // written at some pass of the new day
  EXPECT_GT(wh, 0);
  EXPECT_LE(wh, 61 * 27.78 / 3600);

  // Without a state folder nothing is read or written.
  Rig once;
  once.start();
  once.pass(1, true);
  EXPECT_TRUE(has(once.sampler->report_json(), R"("today_kwh":0,)"));
}

}  // namespace
}  // namespace orvel::agent
