/*
 * Tests GuardConfig: its defaults as value_text states them, the texts set accepts per key, how
 * numbers are stated, and the all-or-nothing query apply. It also checks limits.conf, which holds
 * only the differences from a base and reads back to the exact values. Comparing the joined texts
 * of all dashboard keys shows whether two configurations agree, or that a refused set changed
 * nothing.
 */
#include "agent/alerts/guard_config.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "common/base/text.h"
#include "platform/small_file.h"
#include "tests/agent/alerts/guard_fixture.h"
#include "tests/support/test_support.h"

namespace orvel::agent {
namespace {

// Joins key=text for every key of guard_limit_keys in their order, so two configurations give
// equal strings only when every dashboard text matches.
std::string all_value_texts(const GuardConfig& limits) {
  std::string out;
  for (const char* key : guard_limit_keys) out += std::string(key) + "=" + limits.value_text(key) + ";";
  return out;
}

TEST(GuardConfig, DefaultsAsTheDashboardShowsThem) {
  EXPECT_EQ(all_value_texts(GuardConfig{}),
            "guard=on;throttle=auto;throttle_temp=auto;throttle_release=auto;pause_cpu_on=on;"
            "pause_cpu_temp=auto;pause_gpu_on=on;pause_gpu_temp=88;pause_disk_on=on;pause_disk_temp=80;"
            "pause_after_s=30;resume_after_s=60;stop=on;stop_action=slow;stop_cpu_on=on;stop_cpu_temp=auto;"
            "stop_gpu_on=on;stop_gpu_temp=91;stop_disk_on=on;stop_disk_temp=83;stop_after_s=10;slow_pct=50;"
            "ram_alert_pct=5;disk_full_pct=97;notify=on;");
  const GuardConfig d;
  // These fields are checked directly because value_text gives an empty text for keys outside the
  // dashboard's.
  EXPECT_EQ(d.resume_margin, 8);
  EXPECT_EQ(d.pause_slices, std::vector<std::string>{"research.slice"});
  EXPECT_TRUE(d.pause_heavy);
  EXPECT_EQ(d.heavy_cpu, 100);
  EXPECT_TRUE(d.protect.empty());
  EXPECT_EQ(d.alert_keep_days, 4);
}

// Every dashboard key with a value at each bound, one beyond it and one of
// the wrong kind; "" in `text` means refused (the default text stays).
TEST(GuardConfig, SetAcceptsAndRefusesByKeyTable) {
  struct Case {
    const char* key;
    const char* value;
    const char* text;  // value_text afterwards; nullptr = refused
  };
  // Switches take only lowercase on/off, da/nu, yes/no, true/false or 1/0. CPU temperatures read
  // "" and "auto" as auto; GPU and disk ones have no auto. Numbers accept leading whitespace, hex
  // and exponent forms, so 0x50 gives 80 and 8.5e1 gives 85; nan, inf, overflow, a bare 0x and a
  // trailing blank are refused. Bounds are inclusive and apply before whole-number keys drop their
  // fraction: 30.9 gives 30, but 0.5 and 3600.5 fall outside 1..3600. 1e-400 reads as 0, which
  // fits ram_alert_pct but not pause_after_s.
  const Case cases[] = {
      {"guard", "da", "on"},  {"guard", "nu", "off"}, {"guard", "Da", nullptr}, {"guard", "yes", "on"},
      {"guard", "false", "off"}, {"guard", "0", "off"}, {"guard", "", nullptr}, {"guard", "on ", nullptr},
      {"notify", "off", "off"}, {"pause_cpu_on", "no", "off"}, {"pause_gpu_on", "1", "on"},
      {"pause_disk_on", "true", "on"}, {"stop", "nu", "off"}, {"stop_cpu_on", "off", "off"},
      {"stop_gpu_on", "TRUE", nullptr}, {"stop_disk_on", "0", "off"},
      {"throttle", "on", "on"}, {"throttle", "off", "off"}, {"throttle", "auto", "auto"},
      {"throttle", "Auto", nullptr}, {"throttle", "", nullptr},
      {"stop_action", "kill", "kill"}, {"stop_action", "slow", "slow"}, {"stop_action", "auto", nullptr},
      {"pause_cpu_temp", "auto", "auto"}, {"pause_cpu_temp", "", "auto"}, {"pause_cpu_temp", "0", nullptr},
      {"pause_cpu_temp", "AUTO", nullptr}, {"pause_cpu_temp", "40", "40"}, {"pause_cpu_temp", "110", "110"},
      {"pause_cpu_temp", "39.9", nullptr}, {"pause_cpu_temp", "110.1", nullptr},
      {"throttle_temp", "75.5", "75.5"}, {"throttle_temp", "111", nullptr},
      {"throttle_release", "30", "30"}, {"throttle_release", "105", "105"}, {"throttle_release", "106", nullptr},
      {"stop_cpu_temp", "115", "115"}, {"stop_cpu_temp", "116", nullptr}, {"stop_cpu_temp", "", "auto"},
      {"pause_gpu_temp", "%2085", nullptr}, {"pause_gpu_temp", "abc", nullptr}, {"pause_gpu_temp", "85", "85"},
      {"pause_gpu_temp", "0x50", "80"}, {"pause_gpu_temp", "8.5e1", "85"}, {"pause_gpu_temp", "nan", nullptr},
      {"pause_gpu_temp", "\v85", "85"}, {"pause_gpu_temp", "\f0x55", "85"}, {"pause_gpu_temp", "0x", nullptr},
      {"pause_gpu_temp", "1e999", nullptr}, {"pause_gpu_temp", "-inf", nullptr},
      {"pause_gpu_temp", "inf", nullptr}, {"pause_gpu_temp", "auto", nullptr},
      {"pause_disk_temp", "30", "30"}, {"pause_disk_temp", "29", nullptr}, {"pause_disk_temp", "100", "100"},
      {"stop_gpu_temp", "40", "40"}, {"stop_gpu_temp", "39", nullptr},
      {"stop_disk_temp", "101", nullptr}, {"stop_disk_temp", "55", "55"},
      {"pause_after_s", "30.9", "30"}, {"pause_after_s", "0.5", nullptr}, {"pause_after_s", "3600.5", nullptr},
      {"pause_after_s", " 45", "45"}, {"pause_after_s", "45 ", nullptr}, {"pause_after_s", "1", "1"},
      {"pause_after_s", "3600", "3600"}, {"pause_after_s", "-5", nullptr},
      {"resume_after_s", "5", "5"}, {"resume_after_s", "4.99", nullptr},
      {"stop_after_s", "3601", nullptr}, {"stop_after_s", "12", "12"},
      {"slow_pct", "10", "10"}, {"slow_pct", "89.9", "89"}, {"slow_pct", "90.5", nullptr}, {"slow_pct", "91", nullptr},
      {"ram_alert_pct", "0", "0"}, {"ram_alert_pct", "50", "50"}, {"ram_alert_pct", "50.01", nullptr},
      {"ram_alert_pct", "1e-400", "0"}, {"pause_after_s", "1e-400", nullptr},
      {"disk_full_pct", "50", "50"}, {"disk_full_pct", "49", nullptr}, {"disk_full_pct", "100", "100"},
      {"disk_full_pct", "95.5", "95.5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " = '" + c.value + "'");
    GuardConfig limits;
    const std::string before = all_value_texts(limits);
    const bool accepted = limits.set(c.key, c.value);
    EXPECT_EQ(accepted, c.text != nullptr);
    if (c.text != nullptr) {
      EXPECT_EQ(limits.value_text(c.key), c.text);
    } else {
      // A refused value leaves every dashboard text as it was, not just the key's own.
      EXPECT_EQ(all_value_texts(limits), before);
    }
  }
}

// A number is stated, and stored in limits.conf, as the shortest text that
// reads back as the value in force: every decimal it holds, nothing a double
// adds, never in exponent form.
TEST(GuardConfig, ANumberIsStatedAsTheShortestTextOfTheValueInForce) {
  struct Case {
    const char* key;
    const char* value;
    const char* text;
  };
  // Up to 16 significant digits are kept, so the 19-digit value is stated as 85.12345678901235.
  // Trailing zeros go (85.50 gives 85.5), and 1e-7 is written out in full. The hex float 0x1.5p6
  // is 1.3125 × 64 = 84.
  const Case cases[] = {
      {"pause_gpu_temp", "88.123456", "88.123456"},
      {"pause_gpu_temp", "85.1234567", "85.1234567"},
      {"pause_gpu_temp", "85.12345678901234567", "85.12345678901235"},
      {"pause_gpu_temp", "85.50", "85.5"},
      {"pause_cpu_temp", "0x1.5p6", "84"},
      {"ram_alert_pct", "0.1", "0.1"},
      {"ram_alert_pct", "1e-7", "0.0000001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " = '" + c.value + "'");
    GuardConfig limits;
    ASSERT_TRUE(limits.set(c.key, c.value));
    EXPECT_EQ(limits.value_text(c.key), c.text);
    GuardConfig again;
    // Setting the stated text must restore the same double, checked field by field so that equal
    // texts cannot hide a difference.
    ASSERT_TRUE(again.set(c.key, limits.value_text(c.key)));
    EXPECT_EQ(all_value_texts(again), all_value_texts(limits));
    EXPECT_EQ(again.pause_gpu_temp, limits.pause_gpu_temp);
    EXPECT_EQ(again.pause_cpu_temp, limits.pause_cpu_temp);
    EXPECT_EQ(again.ram_alert_pct, limits.ram_alert_pct);
  }
}

TEST(GuardConfig, KeysOnlyTheConfigurationFileSets) {
  GuardConfig limits;
  // resume_margin keeps its fraction; 0.5 falls below its lower bound.
  EXPECT_TRUE(limits.set("resume_margin", "12.5"));
  EXPECT_EQ(limits.resume_margin, 12.5);
  EXPECT_FALSE(limits.set("resume_margin", "0.5"));
  EXPECT_TRUE(limits.set("heavy_cpu", "10000"));
  EXPECT_FALSE(limits.set("heavy_cpu", "0"));
  EXPECT_TRUE(limits.set("pause_heavy", "nu"));
  EXPECT_FALSE(limits.pause_heavy);
  // alert_keep_days drops the fraction, and its bounds apply first: 364.7 gives 364, while 365.5
  // and 0 are refused.
  EXPECT_TRUE(limits.set("alert_keep_days", "364.7"));
  EXPECT_EQ(limits.alert_keep_days, 364);
  EXPECT_FALSE(limits.set("alert_keep_days", "365.5"));
  EXPECT_FALSE(limits.set("alert_keep_days", "0"));

  // The list is split at commas and trimmed, with empty items dropped; each set replaces it, and
  // an empty text clears it.
  EXPECT_TRUE(limits.set("pause_slices", " a.slice , ,b.slice,"));
  EXPECT_EQ(limits.pause_slices, (std::vector<std::string>{"a.slice", "b.slice"}));
  EXPECT_TRUE(limits.set("pause_slices", ""));
  EXPECT_TRUE(limits.pause_slices.empty());
  EXPECT_TRUE(limits.set("protect", "sshd, x"));
  EXPECT_TRUE(limits.set("protect", "x,Xorg"));
  // protect adds to the list on each set and keeps duplicates, unlike pause_slices.
  EXPECT_EQ(limits.protect, (std::vector<std::string>{"sshd", "x", "x", "Xorg"}));

  // Outside the dashboard's keys value_text is empty; unknown keys are refused.
  EXPECT_EQ(limits.value_text("resume_margin"), "");
  EXPECT_EQ(limits.value_text("nonsense"), "");
  // Keys are case sensitive.
  EXPECT_FALSE(limits.set("Guard", "on"));
  EXPECT_FALSE(limits.set("", ""));
}

TEST(GuardConfig, DashboardQueryIsAllOrNothing) {
  struct Case {
    const char* query;
    const char* error;
    const char* gpu_text;  // pause_gpu_temp afterwards
    const char* guard_text;
  };
  // '+' and percent escapes are decoded in keys and values, and values are then trimmed, so %2085
  // and 85+ give 85. A key can hold a decoded '=' because splitting at the first '=' comes first,
  // which also leaves 80=1 as a value. Pairs without '=' are skipped, and the last duplicate wins.
  // On the first bad key or value nothing is applied: guard=Off also keeps the 90 that came before
  // it. resume_margin is set-only, so the query refuses it.
  const Case cases[] = {
      {"guard=off&foo=1", "cheie necunoscută: foo", "88", "on"},
      {"pause_gpu_temp=abc", "valoare greșită pentru pause_gpu_temp: abc", "88", "on"},
      {"pause_gpu_temp=90&guard=Off", "valoare greșită pentru guard: Off", "88", "on"},
      {"pause_gpu_temp=%2085", "", "85", "on"},
      {"pause+gpu+temp=85", "cheie necunoscută: pause gpu temp", "88", "on"},
      {"pause_gpu_temp=85+", "", "85", "on"},  // values are trimmed, keys are not
      {"guard=off&&noequals&pause_gpu_temp=70&pause_gpu_temp=72", "", "72", "off"},
      {"", "", "88", "on"},
      {"resume_margin=5", "cheie necunoscută: resume_margin", "88", "on"},
      {"guard%3Doff=on", "cheie necunoscută: guard=off", "88", "on"},
      {"pause_gpu_temp=80=1", "valoare greșită pentru pause_gpu_temp: 80=1", "88", "on"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    GuardConfig limits;
    // The return is the first error text, or empty when every pair was applied.
    EXPECT_EQ(apply_limit_settings(settings_of(c.query), &limits), c.error);
    EXPECT_EQ(limits.value_text("pause_gpu_temp"), c.gpu_text);
    EXPECT_EQ(limits.value_text("guard"), c.guard_text);
  }
}

TEST(GuardConfig, LimitsConfHoldsOnlyTheDifferencesFromTheBase) {
  const std::string header =
      "# Limite schimbate din aplicația Orvel (suprascriu orvel.conf). Șterge fișierul ca să revii.\n";
  GuardConfig base;
  base.set("pause_gpu_temp", "80");  // a configuration file line
  GuardConfig current = base;
  // Equal to the base, the file is the header alone.
  EXPECT_EQ(limits_conf_text(current, base), header);

  ASSERT_EQ(apply_limit_settings(settings_of("notify=off&pause_gpu_temp=85&pause_cpu_temp=90"), &current), "");
  EXPECT_EQ(limits_conf_text(current, base),
            header + "pause_cpu_temp = 90\npause_gpu_temp = 85\nnotify = off\n");
  ASSERT_EQ(apply_limit_settings(settings_of("pause_gpu_temp=80.0&pause_cpu_temp=auto"), &current), "");
  // Setting 80.0, equal to the base's 80, and auto, the default, removes those lines.
  EXPECT_EQ(limits_conf_text(current, base), header + "notify = off\n");

  // A limit that differs from the base only past its sixth digit is a
  // change of its own.
  base.set("pause_disk_temp", "70.1235");
  current = base;
  ASSERT_EQ(apply_limit_settings(settings_of("pause_disk_temp=70.1234567"), &current), "");
  // The comparison is exact, so 70.1234567 against a base of 70.1235 is written.
  EXPECT_EQ(limits_conf_text(current, base), header + "pause_disk_temp = 70.1234567\n");
}

TEST(GuardConfig, LimitsConfRoundTripsThroughTheFile) {
  TempDir dir;
  const std::string path = limits_conf_path(dir.path());
  EXPECT_EQ(path, dir.path() + "/limits.conf");
  const GuardConfig base;
  GuardConfig current;
  ASSERT_EQ(apply_limit_settings(settings_of("guard=off&throttle=on&stop_action=kill&slow_pct=20&ram_alert_pct=7.5"
                                             "&pause_gpu_temp=85.1234567&disk_full_pct=95.1"),
                                 &current),
            "");
  // Empty text means the file was written.
  ASSERT_EQ(write_limits_conf(path, current, base), "");

  // After a restart the limits in force are the very values set, not their
  // texts rounded.
  GuardConfig restored;
  read_limits_conf(path, &restored);
  EXPECT_EQ(all_value_texts(restored), all_value_texts(current));
  // Read back from the file, the value is the very double that was set.
  EXPECT_EQ(restored.pause_gpu_temp, 85.1234567);
  EXPECT_EQ(restored.disk_full_pct, 95.1);

  // A file the user edited: CR LF, blanks, comments, lines without "=",
  // refused values and unknown keys are all skipped without harm.
  write_file(path,
             "# comment\r\n\r\n  pause_disk_temp =  70 \r\nnoequals\r\npause_gpu_temp = 500\r\n"
             "mystery = 1\r\nresume_margin = 3\r\nprotect = a=b\r\n");
  GuardConfig edited;
  read_limits_conf(path, &edited);
  // Values in the file are trimmed on both sides. A refused 500 leaves the default 88, the unknown
  // key is skipped, and resume_margin 3, a file-only key, is taken.
  EXPECT_EQ(edited.pause_disk_temp, 70);
  EXPECT_EQ(edited.pause_gpu_temp, 88);
  EXPECT_EQ(edited.resume_margin, 3);
  // Only the first '=' splits the line, so the value stays "a=b".
  EXPECT_EQ(edited.protect, std::vector<std::string>{"a=b"});

  GuardConfig untouched;
  read_limits_conf(dir.file("missing.conf"), &untouched);
  // A missing file leaves every default in place.
  EXPECT_EQ(all_value_texts(untouched), all_value_texts(GuardConfig{}));
}

// A file grown past its cap (junk after the saved lines) keeps the lines
// before it.
TEST(GuardConfig, LimitsConfGrownPastItsCapKeepsTheLinesBeforeIt) {
  TempDir dir;
  const std::string path = limits_conf_path(dir.path());
  write_file(path, "# header\npause_gpu_temp = 80\nnotify = off\n");
  // 64 MiB of NUL bytes with no line end follow the saved lines, and only those lines are read.
  std::filesystem::resize_file(path, uint64_t{64} << 20);  // NUL bytes, no line end
  GuardConfig limits;
  read_limits_conf(path, &limits);
  EXPECT_EQ(limits.pause_gpu_temp, 80);
  EXPECT_FALSE(limits.notify);
}

TEST(GuardConfig, LimitsConfThatCannotBeWrittenKeepsItsOldContent) {
  TempDir dir;
  const std::string path = limits_conf_path(dir.path());
  write_file(path, "pause_gpu_temp = 70\n");
  GuardConfig current;
  current.notify = false;
  NoFileGrowth full;  // the new file cannot be written
  // A failed write returns an error text and leaves the old content in place.
  EXPECT_NE(write_limits_conf(path, current, GuardConfig{}), "");
  EXPECT_EQ(read_test_file(path), "pause_gpu_temp = 70\n");
}

}  // namespace
}  // namespace orvel::agent
