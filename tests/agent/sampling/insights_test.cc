/*
 * Exercises derive_insights and InsightTracker. Each rule case starts from quiet(), changes one
 * input and compares the produced levels and keys, in order, with an expected string. The text
 * test checks the wording, rounding and value of each insight. The tracker test feeds timed lists
 * of insights and checks the start and end events with their peaks and durations.
 */
#include "agent/sampling/insights.h"

#include <gtest/gtest.h>

namespace orvel::agent {
namespace {

constexpr uint64_t kGiB = 1ULL << 30;

// An ordinary busy machine that raises nothing by itself.
InsightInputs quiet() {
  InsightInputs in;
  in.cpu_temp_c = 50;
  in.cpu_pct = 30;
  in.mem_total = 16 * kGiB;
  in.mem_avail = 8 * kGiB;
  in.wall_w = 27.78;
  return in;
}

// Joins the insights as lvl:key separated by commas, writing - for an empty key, so an untracked
// ok or info insight reads ok:- or info:-.
std::string keys_of(const std::vector<Insight>& list) {
  std::string out;
  for (const Insight& i : list) out += (out.empty() ? "" : ",") + i.lvl + ":" + (i.key.empty() ? "-" : i.key);
  return out;
}

TEST(Insights, RulesFireAtTheirThresholds) {
  // Each case pairs a one-line change to the quiet inputs with the expected keys. Neighbouring
  // cases sit just either side of a threshold, such as GPU 82.9 against 83, or swap of exactly 1
  // GiB against one byte more.
  struct Case {
    const char* what;
    void (*change)(InsightInputs&);
    const char* keys;
  } cases[] = {
      {"nothing", [](InsightInputs&) {}, "ok:-"},
      {"cpu 98 of 100", [](InsightInputs& in) { in.cpu_temp_c = 98; }, "crit:cpu_crit"},
      {"cpu 97.9", [](InsightInputs& in) { in.cpu_temp_c = 97.9; }, "warn:cpu_hot"},
      {"cpu 80 at 10 %", [](InsightInputs& in) { in.cpu_temp_c = 80, in.cpu_pct = 10; }, "warn:cpu_hot_idle"},
      {"cpu 80 at 20 %", [](InsightInputs& in) { in.cpu_temp_c = 80, in.cpu_pct = 20; }, "ok:-"},
      {"gpu 82.9", [](InsightInputs& in) { in.gpu_temp_c = 82.9; }, "ok:-"},
      {"gpu 83", [](InsightInputs& in) { in.gpu_temp_c = 83; }, "warn:gpu_hot"},
      {"disks", [](InsightInputs& in) { in.disk_temps = {{"sda", 69.9}, {"nvme0n1", 70}}; },
       "warn:disk_hot:nvme0n1"},
      {"ram 1.5 of 16 GiB", [](InsightInputs& in) { in.mem_avail = 3 * kGiB / 2; }, "warn:ram_low"},
      {"ram 1.7 of 16 GiB", [](InsightInputs& in) { in.mem_avail = 17 * kGiB / 10; }, "ok:-"},
      {"swap over 1 GiB", [](InsightInputs& in) { in.swap_used = kGiB + 1; }, "info:-"},
      {"swap of 1 GiB", [](InsightInputs& in) { in.swap_used = kGiB; }, "ok:-"},
      {"two full filesystems",
       [](InsightInputs& in) { in.filesystems = {{"/", 95}, {"/home", 89.9}, {"/data", 90}}; },
       "warn:fs_full:/,warn:fs_full:/data"},
      {"busy process", [](InsightInputs& in) { in.busiest_process = "x", in.busiest_process_cpu_pct = 100; },
       "info:-"},
      {"no temperature, a note", [](InsightInputs& in) { in.cpu_temp_c = NAN, in.temps_note = "n"; }, "info:-"},
      {"idle", [](InsightInputs& in) { in.cpu_pct = 4.9; }, "ok:-"},
      {"idle cpu, busy gpu", [](InsightInputs& in) { in.cpu_pct = 1, in.gpu_util_pct = 5; }, "ok:-"},
      {"idle with a hot cpu", [](InsightInputs& in) { in.cpu_pct = 1, in.cpu_temp_c = 91; },
       "warn:cpu_hot,ok:-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh quiet() for every case, so one case's change never leaks into the next.
    InsightInputs in = quiet();
    c.change(in);
    EXPECT_EQ(keys_of(derive_insights(in)), c.keys);
  }
}

TEST(Insights, TextsAndValues) {
  InsightInputs in = quiet();
  in.cpu_label = "CPU 2";
  in.cpu_temp_c = 80;
  in.cpu_pct = 4;
  in.filesystems = {{"/media/100%", 95.4}};
  in.busiest_process = "make %s";
  in.busiest_process_cpu_pct = 412;
  in.mem_avail = 3 * kGiB / 2;
  in.gpu_util_pct = NAN;
  std::vector<Insight> list = derive_insights(in);
  // Five insights in this order: hot-while-idle CPU, low RAM, full filesystem, busiest process and
  // the idle note, which still appears next to the warnings.
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(list[0].text, "CPU 2 la 80°C deși e aproape liber (4%). Răcirea pare slabă.");
  EXPECT_EQ(list[0].value, 80);
  EXPECT_EQ(list[1].text, "RAM aproape plin: mai sunt doar 1.5 GB liberi.");
  // The RAM value is the used share: (16 - 1.5) / 16 GiB = 90.625 %.
  EXPECT_NEAR(list[1].value, 90.625, 1e-9);
  // Names are never read as formats.
  EXPECT_EQ(list[2].text, "/media/100% e plin 95%.");
  EXPECT_EQ(list[3].text, "Cel mai mult CPU îl ia „make %s” (412% ≈ 4.1 nuclee).");
  // The core count is the percent over 100, rounded to one decimal. 104 gives 1.0, written in the
  // singular as 1, while 106 gives 1.1.
  for (const auto& [pct, text] : std::vector<std::pair<double, std::string>>{
           {100, " (100% ≈ 1 nucleu)."}, {104, " (104% ≈ 1 nucleu)."}, {106, " (106% ≈ 1.1 nuclee)."}}) {
    InsightInputs one = quiet();
    one.busiest_process = "p";
    one.busiest_process_cpu_pct = pct;
    EXPECT_EQ(derive_insights(one)[0].text, "Cel mai mult CPU îl ia „p”" + text);
  }
  // The 27.78 W wall draw is rounded to the whole watt, 28.
  EXPECT_EQ(list[4].text, "Sistemul e în repaus. Consum estimat la priză: ~28 W.");

  in = quiet();
  in.cpu_temp_c = 98.4;
  EXPECT_EQ(derive_insights(in)[0].text,
            "CPU la 98°C, aproape de limita de 100°C. Verifică ventilatoarele sau oprește din programe.");
  EXPECT_EQ(derive_insights(quiet())[0].text, "Totul arată bine. Nimic de semnalat.");
}

TEST(Insights, TrackerStartsOnceAndEndsThirtySecondsAfterTheLastSighting) {
  InsightTracker tracker;
  auto hot = [](double temp) { return std::vector<Insight>{{"warn", "fierbinte", "cpu_hot", temp}}; };
  // The first sighting of a keyed insight starts an event whose peak is the insight's value and
  // whose duration is 0.
  auto ev = tracker.track(hot(91), 1000);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_STREQ(ev[0].ev, "start");
  EXPECT_EQ(ev[0].key, "cpu_hot");
  EXPECT_EQ(ev[0].peak, 91);
  EXPECT_EQ(ev[0].dur_s, 0);
  // Five minutes above the threshold, the stored text staying the first one.
  for (int s = 1; s <= 300; ++s) {
    std::vector<Insight> now = hot(s == 150 ? 96 : 92);
    now[0].text = "altul";
    // Later sightings raise no event; the tracker keeps the highest value as the peak and keeps
    // the first text.
    EXPECT_TRUE(tracker.track(now, 1000 + s).empty());
  }
  EXPECT_TRUE(tracker.track({}, 1330).empty());  // exactly 30 s: still active
  // Half a second past 30 s after the last sighting at 1300 ends the event. The duration runs from
  // the start to the last sighting, 1300 - 1000 = 300, not to the time of the end.
  ev = tracker.track({}, 1330.5);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_STREQ(ev[0].ev, "end");
  EXPECT_EQ(ev[0].text, "fierbinte");
  EXPECT_EQ(ev[0].lvl, "warn");
  EXPECT_DOUBLE_EQ(ev[0].dur_s, 300);
  EXPECT_EQ(ev[0].peak, 96);
  EXPECT_TRUE(tracker.active().empty());

  // Untracked insights cause no events; ends come in key order.
  EXPECT_TRUE(tracker.track({{"ok", "idle", "", NAN}}, 2000).empty());
  // Both start at 2000, in input order b then a. At 2031 both are more than 30 s old, and they end
  // sorted by key.
  tracker.track({{"warn", "b", "fs_full:/b", 91}, {"warn", "a", "fs_full:/a", 92}}, 2000);
  ev = tracker.track({}, 2031);
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].key, "fs_full:/a");
  EXPECT_EQ(ev[1].key, "fs_full:/b");
}

}  // namespace
}  // namespace orvel::agent
