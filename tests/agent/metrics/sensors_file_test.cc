/*
 * Tests parse_sensors_tsv on a tab-separated sensor file. Each header line has a tag, a source
 * field and a Unix time. Rows after a header count only while that header's time lies within 14 s
 * of now, and rows before any header never count. read_sensors_file reads the file from a fixed
 * path under the given roots.
 */
#include "agent/metrics/sensors_file.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include "agent/metrics/sensor_readings.h"
#include "tests/agent/fixture_tree.h"

namespace orvel::agent {
namespace {

// A fixed "now" keeps the freshness window deterministic.
constexpr int64_t kNow = 1700000000;

std::string header(int64_t t) { return "#orvel-sensors\tsvc 1.0\t" + std::to_string(t) + "\n"; }

const std::string kRow = "Cpu\t0\tIntel Core i7\tTemperature\tPackage id 0\t55.5\n";

// 14 s off in either direction keeps the row and 15 s drops it. INT64_MIN and an out-of-range time
// drop the row rather than overflow. A leading BOM or a two-field header means no valid header is
// found.
TEST(SensorsFile, HeaderTimeDecidesWhetherRowsCount) {
  struct Case {
    std::string text;
    size_t rows;
  } cases[] = {
      {header(kNow - 14) + kRow, 1},
      {header(kNow + 14) + kRow, 1},
      {header(kNow - 15) + kRow, 0},
      {header(kNow + 15) + kRow, 0},
      {"#orvel-sensors\tx\t-9223372036854775808\n" + kRow, 0},  // no overflow on the difference
      {"#orvel-sensors\tx\t99999999999999999999999\n" + kRow, 0},
      {kRow + header(kNow), 0},                                  // rows before the header
      {header(kNow) + kRow + header(kNow - 100) + kRow, 1},      // a stale second header switches off
      {"\xEF\xBB\xBF" + header(kNow) + kRow, 0},                 // a BOM hides the tag
      {"#orvel-sensors\t" + std::to_string(kNow) + "\n" + kRow, 0},  // a header has exactly 3 fields
      {"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_sensors_tsv(c.text, kNow).size(), c.rows) << c.text;
}

// Six fields are needed and later ones are ignored. A malformed index or value reads as 0, and
// inf, -INFINITY and nan all become NaN. The five-field line is dropped, which leaves six rows.
TEST(SensorsFile, ReadsFieldsWithCrLfAndExtraOrMissingFields) {
  std::string text = "#orvel-sensors\tsvc\t" + std::to_string(kNow) + "\r\n" +  // CR stays in the time field
                     "Cpu\t1\tIntel Core i7\tTemperature\tCore 3\t61.25\r\n"
                     "SuperIO\t0\tNuvoton NCT6798D\tFan\tFan #2\t1200\textra\tmore\r\n"
                     "Cpu\t0\tx\tTemperature\tfive fields\n"
                     "Cpu\tabc\tx\tPower\tPackage\tnot a number\n"
                     "Cpu\t0\tx\tPower\tPackage\tinf\n"
                     "Cpu\t0\tx\tPower\tPackage\t-INFINITY\n"
                     "Cpu\t0\tx\tFan\tFan #1\tnan\n";
  std::vector<SensorRow> rows = parse_sensors_tsv(text, kNow);
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0].hw_type, "Cpu");
  EXPECT_EQ(rows[0].hw_index, 1);
  EXPECT_EQ(rows[0].hw_name, "Intel Core i7");
  EXPECT_EQ(rows[0].sensor_type, "Temperature");
  EXPECT_EQ(rows[0].sensor_name, "Core 3");
  EXPECT_DOUBLE_EQ(rows[0].value, 61.25);
  EXPECT_EQ(rows[0].crit, 0);
  EXPECT_EQ(rows[1].sensor_name, "Fan #2");  // the 7th and 8th fields are ignored
  EXPECT_DOUBLE_EQ(rows[1].value, 1200);
  EXPECT_EQ(rows[2].hw_index, 0);  // malformed numbers read as 0
  EXPECT_EQ(rows[2].value, 0);
  for (size_t i = 3; i < 6; ++i) EXPECT_TRUE(std::isnan(rows[i].value)) << i;  // no reading, never infinite
  EXPECT_TRUE(std::isnan(cpu_package_power(rows)));
  // Only Fan #2 survives; the NaN fan gives no reading.
  EXPECT_EQ(collect_fans(rows).size(), 1u);
}

// The file is looked up under the fixture root, and an empty tree gives no rows.
TEST(SensorsFile, ReadsTheFileUnderTheRoot) {
  FixtureTree tree({file("/var/lib/Orvel/sensors.tsv", header(kNow) + kRow)});
  EXPECT_EQ(read_sensors_file(tree.roots(), kNow).size(), 1u);
  FixtureTree empty;
  EXPECT_TRUE(read_sensors_file(empty.roots(), kNow).empty());
}

}  // namespace
}  // namespace orvel::agent
