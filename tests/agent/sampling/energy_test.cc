#include "agent/sampling/energy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "common/base/text.h"
#include "platform/small_file.h"
#include "tests/support/test_support.h"

namespace orvel::agent {
namespace {

TEST(Power, SumsKnownPowersAndEstimatesTheWall) {
  struct Case {
    const char* what;
    double cpu_w;
    std::vector<double> nvidia, other;
    double gpu_w, measured_w, wall_w;
  } cases[] = {
      {"nothing measured", NAN, {}, {}, NAN, 0, 27.78},
      {"cpu 40 + gpu 100", 40, {100}, {}, 100, 140, 183.33},
      {"only gpu unknown", 40, {-1}, {}, NAN, 40, 72.22},
      {"other gpus, one unknown", NAN, {-1, 10}, {NAN, 5}, 15, 15, 44.44},
      // Readings that are no power count as unknown, never as infinite.
      {"cpu inf", INFINITY, {100}, {}, 100, 100, 138.89},
      {"cpu absurd", 1e12, {}, {}, NAN, 0, 27.78},
      {"gpus inf, -inf and absurd", 40, {INFINITY, 1e9}, {-INFINITY, INFINITY, 5}, 5, 45, 77.78},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PowerFigures p = compute_power(c.cpu_w, c.nvidia, c.other, 25, 0.9);
    if (!std::isfinite(c.cpu_w) || c.cpu_w > 1e6) {
      EXPECT_TRUE(std::isnan(p.cpu_w));
    }
    if (std::isnan(c.gpu_w)) EXPECT_TRUE(std::isnan(p.gpu_w));
    else EXPECT_DOUBLE_EQ(p.gpu_w, c.gpu_w);
    EXPECT_DOUBLE_EQ(p.measured_w, c.measured_w);
    EXPECT_NEAR(p.wall_w, c.wall_w, 0.005);
  }
}

TEST(Energy, RestoresOnlyTodaysSoundCount) {
  TempDir dir;
  const std::string path = dir.file("energy.txt");
  struct Case {
    const char* text;
    double wh;
  } cases[] = {
      {"2024-05-02 512.300\n", 512.3},   {"2024-05-02 512.300\r\n", 512.3}, {"2024-05-01 512.300\n", 0},
      {"2024-05-02\n", 0},               {"garbage", 0},                    {"2024-05-02 inf\n", 0},
      {"2024-05-02 nan\n", 0},           {"2024-05-02 -4\n", 0},            {"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    write_file(path, c.text);
    EXPECT_DOUBLE_EQ(EnergyAccount(path, "2024-05-02").energy_wh(), c.wh);
  }
  EXPECT_DOUBLE_EQ(EnergyAccount(dir.file("missing.txt"), "2024-05-02").energy_wh(), 0);
}

TEST(Energy, IntegratesWritesOnceAMinuteAndStartsEachDayAtZero) {
  TempDir dir;
  const std::string path = dir.file("energy.txt");
  write_file(path, "2024-05-02 100.000\n");
  EnergyAccount e(path, "2024-05-02");
  e.add(3600, 1, "2024-05-02", 1000);  // +1 Wh; the first call writes
  EXPECT_EQ(read_test_file(path), "2024-05-02 101.000\n");
  for (int s = 1; s <= 60; ++s) e.add(3600, 1, "2024-05-02", 1000 + s);
  EXPECT_EQ(read_test_file(path), "2024-05-02 101.000\n");  // 60 s later: not yet
  e.add(3600, 1, "2024-05-02", 1061);
  EXPECT_EQ(read_test_file(path), "2024-05-02 162.000\n");
  EXPECT_NEAR(e.energy_wh(), 162, 1e-9);

  // Past midnight the whole interval counts for the new day.
  e.add(1800, 2, "2024-05-03", 1062);
  EXPECT_DOUBLE_EQ(e.energy_wh(), 1);
  EXPECT_EQ(e.date(), "2024-05-03");
  e.add(1800, 2, "2024-05-03", 1200);
  EXPECT_EQ(read_test_file(path), "2024-05-03 2.000\n");
  EXPECT_FALSE(path_exists(path + ".tmp"));
}

// A file grown past its cap (junk after the day's line) keeps the day's
// count, and the next save continues it.
TEST(Energy, AFileGrownPastItsCapKeepsTheDaysCount) {
  TempDir dir;
  const std::string path = dir.file("energy.txt");
  write_file(path, "2026-12-15 500.000\n");
  std::filesystem::resize_file(path, uint64_t{64} << 20);  // NUL bytes, no line end
  EnergyAccount e(path, "2026-12-15");
  EXPECT_DOUBLE_EQ(e.energy_wh(), 500);
  e.add(3600, 1, "2026-12-15", 1000);  // +1 Wh; the first call writes
  EXPECT_EQ(read_test_file(path), "2026-12-15 501.000\n");
}

// One pass with an unknown wall power neither blanks the day nor writes a
// file the next start would refuse.
TEST(Energy, ANonFinitePassAddsNothingAndTheFileStaysReadable) {
  TempDir dir;
  const std::string path = dir.file("energy.txt");
  EnergyAccount account(path, "2026-12-14");
  account.add(3600, 1, "2026-12-14", 100);  // 1 Wh, written
  account.add(INFINITY, 1, "2026-12-14", 200);
  account.add(NAN, 1, "2026-12-14", 300);
  EXPECT_DOUBLE_EQ(account.energy_wh(), 1);
  EnergyAccount restarted(path, "2026-12-14");
  EXPECT_DOUBLE_EQ(restarted.energy_wh(), 1);
  EXPECT_EQ(format_energy_file("2026-12-14", INFINITY), "2026-12-14 0.000\n");
}

TEST(Energy, WithoutAPathNothingIsReadOrWritten) {
  TempDir dir;
  EnergyAccount e("", "2024-05-02");
  e.add(3600, 1, "2024-05-02", 1000);
  EXPECT_DOUBLE_EQ(e.energy_wh(), 1);
  EXPECT_TRUE(list_folder(dir.path()).empty());
}

}  // namespace
}  // namespace orvel::agent
