/*
 * Checks history_json: one array per series, values rounded to tenths, -0.04 printed as 0 and
 * unset series as null. The second argument keeps only that many newest samples; 0, or any count
 * at or above the deque's size, keeps them all. An empty deque gives empty arrays.
 */
#include "agent/sampling/history_json.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>

namespace orvel::agent {
namespace {

TEST(HistoryJson, RoundsToTenthsAndSelectsTheNewest) {
  std::deque<HistorySample> h;
  for (int i = 0; i < 10; ++i) {
    HistorySample s;
    s.t = 1700000000.04 + i;
    s.cpu = 45.25;
    s.ram = -0.04;
    s.net_tx = 1e9 / 3;
    h.push_back(s);
  }
  std::string one = history_json(std::deque<HistorySample>(h.end() - 1, h.end()), 0);
  EXPECT_EQ(one,
            "{\"t\":[1700000009],\"cpu\":[45.3],\"cpu_temp\":[null],\"gpu\":[null],\"gpu_temp\":[null],"
            "\"ram\":[0],\"cpu_w\":[null],\"gpu_w\":[null],\"wall_w\":[null],\"net_rx\":[null],"
            "\"net_tx\":[333333333.3]}");
  // Counts the entries of the first array, the t series, as commas plus one, or 0 when that array
  // is empty.
  auto count_t = [](const std::string& json) {
    size_t open = json.find('['), close = json.find(']');
    std::string t = json.substr(open + 1, close - open - 1);
    return t.empty() ? 0 : 1 + std::count(t.begin(), t.end(), ',');
  };
  EXPECT_EQ(count_t(history_json(h, 90)), 10);
  EXPECT_EQ(count_t(history_json(h, 10)), 10);
  EXPECT_EQ(count_t(history_json(h, 0)), 10);
  EXPECT_EQ(history_json(h, 3).substr(0, 40), "{\"t\":[1700000007,1700000008,1700000009],");
  EXPECT_EQ(history_json({}, 5).substr(0, 16), "{\"t\":[],\"cpu\":[]");
}

}  // namespace
}  // namespace orvel::agent
