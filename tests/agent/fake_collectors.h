// Scripted collectors, NVIDIA source and clock for sampler tests: a test
// sets the members before each pass.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "agent/sampling/collectors.h"
#include "agent/sampling/sampler.h"

namespace orvel::agent {

// The matching FakeCollectors method returns each field as it stands, so a test edits it between
// sampler passes to script what the machine reports.
struct FakeMachine {
  MachineFacts facts;
  double uptime = 1000;
  LoadAverages load{0.5, 0.25, 0.75};
  std::vector<CpuTimes> times;
  std::vector<double> freqs;
  std::vector<TempReading> temps;
  CpuPower power;
  std::vector<FanReading> fans;
  std::string note;
  std::vector<OtherGpu> others;
  MemInfo mem;
  double own_s = 0;
  // The agent's own resident size defaults to 4 MiB.
  uint64_t own_rss = 4 << 20;
  std::vector<DiskStat> disks;
  // Stays nullopt unless a test fills it, and is passed on as such.
  std::optional<std::vector<std::string>> mounts;
  std::vector<NetIf> net;
  std::vector<BatteryInfo> battery;
  std::vector<ProcInfo> procs;
  // Counts processes() calls, so a test can see how often the process list was read.
  int process_reads = 0;
  // When set, disks() throws std::runtime_error instead of returning the list.
  bool throw_on_disks = false;
};

class FakeCollectors final : public Collectors {
 public:
  // Holds the pointer without owning it; the FakeMachine must outlive this object.
  explicit FakeCollectors(FakeMachine* m) : m_(m) {}
  MachineFacts system_info() override { return m_->facts; }
  double uptime_seconds() override { return m_->uptime; }
  LoadAverages load_averages() override { return m_->load; }
  std::vector<CpuTimes> cpu_times() override { return m_->times; }
  // The CPU list argument is ignored: the same frequencies come back for any request.
  std::vector<double> cpu_freqs_mhz(const std::vector<int>&) override { return m_->freqs; }
  std::vector<TempReading> temps() override { return m_->temps; }
  CpuPower cpu_package_power() override { return m_->power; }
  std::vector<FanReading> fans() override { return m_->fans; }
  std::string temps_note() override { return m_->note; }
  std::vector<OtherGpu> other_gpus() override { return m_->others; }
  MemInfo memory() override { return m_->mem; }
  double own_cpu_seconds() override { return m_->own_s; }
  uint64_t own_rss_bytes() override { return m_->own_rss; }
  std::vector<DiskStat> disks() override {
    if (m_->throw_on_disks) throw std::runtime_error("broken");
    return m_->disks;
  }
  std::optional<std::vector<std::string>> mount_points() override { return m_->mounts; }
  std::vector<NetIf> network() override { return m_->net; }
  std::vector<BatteryInfo> battery() override { return m_->battery; }
  std::vector<ProcInfo> processes() override {
    ++m_->process_reads;
    return m_->procs;
  }

 private:
  FakeMachine* m_;
};

class FakeGpus final : public GpuSource {
 public:
  // Reads the vector through the pointer on each call, so later edits are seen; the vector is not
  // owned.
  explicit FakeGpus(std::vector<GpuTelemetry>* gpus) : gpus_(gpus) {}
  // Ready only while the scripted list holds at least one GPU.
  bool ready() const override { return !gpus_->empty(); }
  std::vector<GpuTelemetry> sample(bool full) override {
    // A bool adds 0 or 1, so this counts the sample(true) calls.
    full_calls += full;
    return *gpus_;
  }
  std::string driver_version() const override { return "550.54.14"; }
  int full_calls = 0;

 private:
  std::vector<GpuTelemetry>* gpus_;
};

class FakeClock final : public SamplerClock {
 public:
  double steady = 5000;
  double wall = 1'700'000'000;
  std::string date = "2024-05-02";
  double steady_s() override { return steady; }
  double wall_s() override { return wall; }
  std::string today_date() override { return date; }
  // Moves both clocks by the same amount; the date stays as set.
  void advance(double seconds) {
    steady += seconds;
    wall += seconds;
  }
};

}  // namespace orvel::agent
