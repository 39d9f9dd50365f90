/*
 * Feeds the rate keepers consecutive counter readings and checks the rates each one returns. Every
 * keeper holds the previous reading as its base. It reports 0 on a first reading or when a counter
 * runs backwards, and otherwise divides the forward difference by the elapsed time.
 */
#include "agent/sampling/rate_keepers.h"

#include <gtest/gtest.h>

namespace orvel::agent {
namespace {

TEST(RateKeepers, CpuLoadCountsOnlyTheSameCpuSetMovingForward) {
  struct Step {
    const char* what;
    std::vector<CpuTimes> times;
    std::vector<double> core_pcts;
    double cpu_pct;
    size_t deltas;
  };
  // Times are CPU, busy ticks and total ticks. From the first to the second reading, CPU 0 moves
  // 50 of 100 ticks and CPU 1 moves 25 of 100, so the overall load is 75 / 200 = 37.5 %. Once the
  // set of CPUs changes, no delta is kept.
  const Step steps[] = {
      {"first reading", {{0, 10, 100}, {1, 10, 100}}, {0, 0}, 0, 0},
      {"both move", {{0, 60, 200}, {1, 35, 200}}, {50, 25}, 37.5, 2},
      {"cpu 1 went backwards", {{0, 160, 300}, {1, 0, 100}}, {100, 0}, 100, 1},
      {"cpu 1 offline: another set", {{0, 210, 400}, {2, 0, 100}}, {0, 0}, 0, 0},
      {"no ticks passed", {{0, 210, 400}, {2, 0, 100}}, {0, 0}, 0, 0},
  };
  CpuLoad load;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    CpuLoadRates r = load.update(s.times);
    EXPECT_EQ(r.core_pcts, s.core_pcts);
    EXPECT_DOUBLE_EQ(r.cpu_pct, s.cpu_pct);
    EXPECT_EQ(r.deltas.size(), s.deltas);
  }
}

TEST(RateKeepers, DiskRatesRestartOnABackwardCounterAndKeepTheBaseWithoutCounters) {
  auto disk = [](bool valid, uint64_t read, uint64_t reads, double busy_s) {
    DiskStat d;
    d.name = "sda";
    d.counters_valid = valid;
    d.read_bytes = read;
    d.reads = reads;
    d.busy_s = busy_s;
    return std::vector<DiskStat>{d};
  };
  struct Step {
    const char* what;
    std::vector<DiskStat> disks;
    double read_bps, read_iops, busy_pct;
  };
  // Over 2 s, 4000 bytes, 20 reads and 1 s of busy time give 2000 B/s, 10 IOPS and 50 %. A
  // backward reading becomes the new base, while a pass without valid counters keeps the old base,
  // so 4100 - 100 over 2 s is 2000 again.
  const Step steps[] = {
      {"first reading", disk(true, 1000, 10, 1.0), 0, 0, 0},
      {"forward over 2 s", disk(true, 5000, 30, 2.0), 2000, 10, 50},
      {"re-plugged: backwards", disk(true, 100, 1, 0.0), 0, 0, 0},
      {"counters gone for a pass", disk(false, 0, 0, NAN), 0, 0, 0},
      {"back: measured from the last valid base", disk(true, 4100, 5, 4.0), 2000, 2, 100},
      {"busy time unknown", disk(true, 6100, 5, NAN), 1000, 0, 0},
  };
  DiskRates rates;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    std::vector<ReportDisk> r = rates.update(s.disks, 2);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_DOUBLE_EQ(r[0].read_bps, s.read_bps);
    EXPECT_DOUBLE_EQ(r[0].read_iops, s.read_iops);
    EXPECT_DOUBLE_EQ(r[0].busy_pct, s.busy_pct);
    EXPECT_EQ(r[0].stat.name, "sda");
  }
}

TEST(RateKeepers, NetRatesPerInterfaceByName) {
  NetRates rates;
  rates.update({{"eth0", "ethernet", 1000, 2000, true, 1000, {}}}, 1);
  std::vector<ReportNet> r = rates.update(
      {{"wlan0", "wifi", 50, 50, true, NAN, {}}, {"eth0", "ethernet", 3000, 2500, true, 1000, {}}}, 2);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].nic.name, "wlan0");  // new: no rate yet
  EXPECT_EQ(r[0].rx_bps, 0);
  EXPECT_DOUBLE_EQ(r[1].rx_bps, 1000);
  EXPECT_DOUBLE_EQ(r[1].tx_bps, 250);
  // rx going backwards zeroes both directions for that pass, even though tx moved forward.
  r = rates.update({{"eth0", "ethernet", 10, 9000, true, 1000, {}}}, 1);  // counter reset
  EXPECT_EQ(r[0].rx_bps, 0);
  EXPECT_EQ(r[0].tx_bps, 0);
  r = rates.update({{"eth0", "ethernet", 110, 9000, true, 1000, {}}}, 1);
  EXPECT_DOUBLE_EQ(r[0].rx_bps, 100);
}

TEST(RateKeepers, ProcessRatesSpanTheGapSinceTheLastReading) {
  auto proc = [](uint32_t pid, double cpu_s) {
    ProcInfo p;
    p.pid = pid;
    p.cpu = cpu_s;
    return p;
  };
  ProcessRates rates;
  std::vector<ProcInfo> r = rates.update({proc(1, 10)}, 100);
  EXPECT_EQ(r[0].cpu, 0);  // first reading
  // The rate spans the 4 s since the last reading: 4 CPU seconds over 4 s is 100 %.
  r = rates.update({proc(1, 14), proc(2, 50)}, 104);
  EXPECT_DOUBLE_EQ(r[0].cpu, 100);
  EXPECT_EQ(r[1].cpu, 0);  // new process
  // pid 2's time fell from 50 to 40, so it counts as a new process and reads 0.
  r = rates.update({proc(1, 16), proc(2, 40)}, 112);  // pid 2 reused by another process
  EXPECT_DOUBLE_EQ(r[0].cpu, 25);
  EXPECT_EQ(r[1].cpu, 0);
}

}  // namespace
}  // namespace orvel::agent
