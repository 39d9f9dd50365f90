/*
 * Drives AlertStore against a real alerts.jsonl in a temporary folder, with a clock the test sets.
 * Each store is loaded with a keep time of 4 days. The tests check add, resolve, ack and load by
 * reading the file back. They cover one JSON line per alert, ids taken from the clock in
 * milliseconds that keep increasing, and damaged or oversized files loaded as far as they make
 * sense. They also cover pruning by age and by count, and a failed rewrite that leaves the old
 * file in place.
 */
#include "agent/alerts/alert_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <string>

#include "agent/core/event_log.h"
#include "common/base/text.h"
#include "tests/agent/problem_log_scope.h"
#include "tests/support/stepping_clock.h"
#include "tests/support/test_support.h"

namespace orvel::agent {
namespace {

// Seconds in a day, used to put the clock exactly at, and just past, the 4-day keep time.
constexpr double kDay = 86400;

// A store on a temporary folder with a clock the test steps.
struct StoreFixture {
  TempDir dir;
  // With this time the first id is 1765630512.36 s × 1000 = 1765630512360, as the first test
  // expects.
  double now = 1765630512.36;
  std::string path = dir.file("alerts.jsonl");
  // The lambda captures this, so moving `now` moves every clock reading; a copy of the fixture
  // would still read the original's `now`.
  WallFnClock clock{[this] { return now; }};
  // Declared after the clock, so the clock is built before the store that is given it.
  AlertStore store{clock};

  // load on a missing path leaves an empty file, which the first test checks before any add.
  StoreFixture() { store.load(path, 4); }
  std::string file() const { return read_test_file(path); }
};

TEST(AlertStore, WritesOneLinePerAlertInTheFileFormat) {
  StoreFixture f;
  EXPECT_EQ(f.file(), "");  // load creates the file
  const int64_t id = f.store.add(AlertLevel::kCrit, parse_alert_kind("ram"),
                                 "RAM aproape terminat: programele pot începe să se blocheze.", "");
  EXPECT_EQ(id, 1765630512360);
  EXPECT_EQ(f.file(),
            "{\"id\":1765630512360,\"t\":1765630512.36,\"lvl\":\"crit\",\"kind\":\"ram\","
            "\"text\":\"RAM aproape terminat: programele pot începe să se blocheze.\",\"paused\":\"\","
            "\"acked\":false,\"ack_t\":0,\"resolved_t\":0,\"resolved_text\":\"\"}\n");
  // resolve stamps resolved_t with the current clock: 1765630512.36 + 10 = 1765630522.36.
  f.now += 10;
  f.store.resolve(id, "RAM-ul s-a eliberat.");
  EXPECT_NE(f.file().find("\"resolved_t\":1765630522.36,\"resolved_text\":\"RAM-ul s-a eliberat.\"}"),
            std::string::npos);
}

TEST(AlertStore, IdsIncreaseWithinAMillisecondAndWhenTheClockGoesBack) {
  StoreFixture f;
  const int64_t a = f.store.add(AlertLevel::kWarn, parse_alert_kind("k"), "a", "");
  const int64_t b = f.store.add(AlertLevel::kWarn, parse_alert_kind("k"), "b", "");
  // Both adds fall in the same millisecond, so b takes the next id instead of a duplicate.
  EXPECT_EQ(b, a + 1);
  f.now -= 3600;
  // With the clock an hour back, the id is the last id + 1, not the smaller clock value.
  EXPECT_EQ(f.store.add(AlertLevel::kWarn, parse_alert_kind("k"), "c", ""), a + 2);
  f.now += 7200;
  // Once the clock passes the last id again, ids follow it: the clock went −3600 then +7200, so
  // 1765630512.36 + 3600 gives 1765634112360.
  EXPECT_EQ(f.store.add(AlertLevel::kWarn, parse_alert_kind("k"), "d", ""), 1765634112360);
}

TEST(AlertStore, SurvivesARestartAndContinuesAboveEveryLoadedId) {
  StoreFixture f;
  // Text with a tab, a newline and an escape byte must come back unchanged through the JSON line.
  const int64_t a = f.store.add(AlertLevel::kCrit, parse_alert_kind("hot:cpu"), "tab\there\nline", "");
  f.store.add(AlertLevel::kWarn, parse_alert_kind("disk_full:/home"), "/home e plin 97%.", "");
  f.store.add(AlertLevel::kInfo, parse_alert_kind("limits"), "esc \x1b done", "");
  f.store.resolve(a, "S-a răcit.");
  f.store.ack({.all = false, .id = a});
  const std::string before = f.store.to_json();

  // The reloaded ids are a, a+1 and a+2; with the clock 60 s behind them, the next id must still
  // exceed a+2.
  f.now -= 60;  // the clock went back over the restart
  AlertStore again(f.clock);
  again.load(f.path, 4);
  // Equal JSON shows that the resolved and acknowledged state survived the reload.
  EXPECT_EQ(again.to_json(), before);
  EXPECT_EQ(again.alerts()[2].text, "esc \x1b done");
  EXPECT_EQ(again.alerts()[0].text, "tab\there\nline");
  EXPECT_GT(again.add(AlertLevel::kWarn, parse_alert_kind("k"), "x", ""), a + 2);
}

// Each file starts the store without harm: the lines that make sense load,
// the file is rewritten in the current format, and new ids still increase.
TEST(AlertStore, LoadsWhatMakesSenseOfADamagedFile) {
  // A minimal record; fields it lacks take their defaults when loaded.
  const std::string good = R"({"id":1000,"t":1,"lvl":"warn","kind":"k","text":"ok","acked":false})";
  struct Case {
    const char* name;
    std::string content;
    std::vector<int64_t> ids;  // loaded, oldest first
  };
  // A torn line is dropped, even one cut right after digits of its id, while a complete last line
  // without LF is kept. Ids of −5, the largest int64 and a 20-digit overflow are all dropped.
  // Duplicate ids are both kept.
  const Case cases[] = {
      {"missing file", "", {}},
      {"torn last line", good + "\n" + R"({"id":2000,"t":2,"lvl":"cr)", {1000}},
      {"torn after the id's digits", good + "\n{\"id\":20", {1000}},
      {"complete last line without its LF", good + "\n" + R"({"id":2000})", {1000, 2000}},
      {"CR LF line ends", good + "\r\n" + R"({"id":2000,"text":"x"})" + "\r\n", {1000, 2000}},
      {"garbage, NUL bytes, blank lines", std::string("\x01\xff\0\0junk\n\n", 10) + good + "\n", {1000}},
      {"a line without an id", R"({"t":5,"text":"x"})" "\n" + good + "\n", {1000}},
      {"an id that holds no number", std::string(R"({"id":"abc"})" "\n" R"({"id":})" "\n") + good + "\n", {1000}},
      {"negative and huge ids", std::string(R"({"id":-5})" "\n" R"({"id":9223372036854775807})" "\n"
                                                R"({"id":99999999999999999999})" "\n") + good + "\n",
       {1000}},
      {"duplicate ids", good + "\n" + good + "\n", {1000, 1000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.file("alerts.jsonl");
    // The missing-file case writes nothing, so load sees no file at all.
    if (!c.content.empty()) write_file(path, c.content);
    double now = 1765630512.36;
    WallFnClock clock([&] { return now; });
    AlertStore store(clock);
    store.load(path, 4);
    std::vector<int64_t> ids;
    for (const Alert& a : store.alerts()) ids.push_back(a.id);
    EXPECT_EQ(ids, c.ids);

    const std::vector<std::string> lines = split_lines(read_test_file(path));
    EXPECT_EQ(lines.size(), ids.size());
    // Each rewritten line starts with {"id": and ends with }, and there are as many lines as
    // loaded alerts, so dropped lines are gone from the file.
    for (const std::string& line : lines) EXPECT_EQ(line.substr(0, 6) + line.back(), "{\"id\":}");
    // All kept ids are at most 2000, so the new id follows the clock; the dropped huge ids do not
    // raise it.
    EXPECT_EQ(store.add(AlertLevel::kInfo, parse_alert_kind("k"), "new", ""), 1765630512360);
  }
}

// A file grown far past its cap (good records, then junk) keeps the records
// before the cap: they are loaded and written back, and the cut is noted in
// the journal once.
TEST(AlertStore, KeepsTheGoodRecordsOfAFileGrownPastItsCap) {
  TempDir dir;
  const std::string path = dir.file("alerts.jsonl");
  std::string good;
  for (const char* id : {"1000", "2000", "3000"})
    good += std::string(R"({"id":)") + id + R"(,"t":1,"lvl":"warn","kind":"k","text":"ok","acked":false})" + "\n";
  double now = 1765630512.36;
  WallFnClock clock([&] { return now; });
  EventLog events(dir.file("events.jsonl"));
  ProblemLogScope scope(events, clock);
  // Two loads of the same oversized file share one journal, and the check after the loop expects a
  // single entry across both.
  for (int load = 0; load < 2; ++load) {
    SCOPED_TRACE(load);
    write_file(path, good + "junk\n");
    // Grows the file to 64 << 20 = 67108864 bytes, four times the 16777216 bytes the journal line
    // quotes. The "junk" line is not a record, and the NULs after it have no line end.
    std::filesystem::resize_file(path, uint64_t{64} << 20);  // NUL bytes, no line end
    AlertStore store(clock);
    store.load(path, 4);
    std::vector<int64_t> ids;
    for (const Alert& a : store.alerts()) ids.push_back(a.id);
    EXPECT_EQ(ids, (std::vector<int64_t>{1000, 2000, 3000}));
    const std::vector<std::string> lines = split_lines(read_test_file(path));
    ASSERT_EQ(lines.size(), 3u);
    for (const std::string& line : lines) EXPECT_EQ(line.substr(0, 6) + line.back(), "{\"id\":}");
  }
  const std::vector<std::string> journal = split_lines(read_test_file(dir.file("events.jsonl")));
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_NE(journal[0].find("\"lvl\":\"warn\""), std::string::npos) << journal[0];
  EXPECT_NE(journal[0].find(path + " are peste 16777216 octeți"), std::string::npos) << journal[0];
}

TEST(AlertStore, FieldsMissingOrMalformedTakeTheirDefaults) {
  TempDir dir;
  const std::string path = dir.file("alerts.jsonl");
  // id 77abc keeps its leading 77, null and "x" times read as 0, and True is not the word true.
  // The text cut mid-string keeps what it holds, and the missing kind reads as an empty text.
  write_file(path,
             R"({"id":77abc,"t":null,"lvl":"warn","acked":True,"ack_t":"x","text":"cut inside, \"q)" "\n"
             R"({"id":78,"t":5,"acked":true,"resolved_t":9.5,"kind":"peer:lab"})" "\n");
  double now = 100;
  WallFnClock clock([&] { return now; });
  AlertStore store(clock);
  store.load(path, 4);
  const std::vector<Alert> alerts = store.alerts();
  ASSERT_EQ(alerts.size(), 2u);
  EXPECT_EQ(alerts[0].id, 77);
  EXPECT_EQ(alerts[0].t, 0);
  EXPECT_FALSE(alerts[0].acked);  // only the word true counts
  EXPECT_EQ(alerts[0].ack_t, 0);
  EXPECT_EQ(alerts[0].text, "cut inside, \"q");
  EXPECT_EQ(to_text(alerts[0].kind), "");
  EXPECT_TRUE(alerts[1].acked);
  EXPECT_EQ(alerts[1].resolved_t, 9.5);
  // This alert has a nonzero resolved_t, so it is not open and its kind finds nothing.
  EXPECT_EQ(store.open_id_by_kind(parse_alert_kind("peer:lab")), 0);
}

TEST(AlertStore, AcknowledgesOneOrAll) {
  StoreFixture f;
  EXPECT_FALSE(f.store.ack(AckTarget{}));  // an empty list
  const int64_t a = f.store.add(AlertLevel::kCrit, parse_alert_kind("hot:cpu"), "a", "");
  f.now += 1;
  const int64_t b = f.store.add(AlertLevel::kWarn, parse_alert_kind("peer:x"), "b", "");
  f.now += 1;
  const int64_t c = f.store.add(AlertLevel::kInfo, parse_alert_kind("limits"), "c", "");
  f.store.resolve(b, "back");
  // The resolved b still counts: resolving does not acknowledge.
  EXPECT_EQ(f.store.unacked_count(), 3);

  EXPECT_TRUE(f.store.ack({.all = false, .id = a}));
  EXPECT_FALSE(f.store.ack({.all = false, .id = a}));  // already acknowledged
  EXPECT_FALSE(f.store.ack({.all = false, .id = 0}));  // what a text without a number asks for
  EXPECT_EQ(f.store.unacked_count(), 2);
  // to_text lists only unacknowledged alerts, as id, level and text separated by tabs.
  EXPECT_EQ(f.store.to_text(), std::to_string(b) + "\twarn\tb\n" + std::to_string(c) + "\tinfo\tc\n");

  f.now += 5;
  EXPECT_TRUE(f.store.ack(AckTarget{}));
  EXPECT_EQ(f.store.unacked_count(), 0);
  EXPECT_EQ(f.store.to_text(), "");
  const std::vector<Alert> alerts = f.store.alerts();
  // a was added at start (…512.36), b at +1 and c at +2; b was resolved and a acknowledged at
  // …514.36, and ack-all ran 5 s later at …519.36.
  EXPECT_EQ(alerts[0].ack_t, 1765630514.36);
  EXPECT_EQ(alerts[1].ack_t, 1765630519.36);
  EXPECT_EQ(alerts[1].resolved_t, 1765630514.36);  // acknowledging does not touch resolution

  // A second "all" changes nothing and writes nothing.
  write_file(f.path, "sentinel\n");
  // Nothing is left unacknowledged, so no rewrite happens and the sentinel stays.
  EXPECT_FALSE(f.store.ack(AckTarget{}));
  EXPECT_EQ(f.file(), "sentinel\n");
}

TEST(AlertStore, OpenIdByKindTakesTheNewestExactMatch) {
  StoreFixture f;
  const int64_t old_one = f.store.add(AlertLevel::kWarn, parse_alert_kind("disk_full:/"), "x", "");
  const int64_t new_one = f.store.add(AlertLevel::kWarn, parse_alert_kind("disk_full:/"), "y", "");
  f.store.add(AlertLevel::kWarn, parse_alert_kind("disk_full:/home"), "z", "");
  // Only exact kind matches count, so "disk_full:/home" and "disk_full:" are not "disk_full:/";
  // the newest of the two matches wins.
  EXPECT_EQ(f.store.open_id_by_kind(parse_alert_kind("disk_full:/")), new_one);
  EXPECT_EQ(f.store.open_id_by_kind(parse_alert_kind("disk_full:")), 0);
  f.store.resolve(new_one, "gata");
  // With the newest resolved, the older open match is found.
  EXPECT_EQ(f.store.open_id_by_kind(parse_alert_kind("disk_full:/")), old_one);
  f.store.resolve(new_one, "again");  // a second resolve changes nothing
  // alerts()[1] is new_one, and it keeps the resolved text of its first resolve.
  EXPECT_EQ(f.store.alerts()[1].resolved_text, "gata");
}

TEST(AlertStore, PrunesAcknowledgedAlertsOlderThanTheKeepTime) {
  StoreFixture f;
  const double start = f.now;
  const int64_t acked_old = f.store.add(AlertLevel::kInfo, parse_alert_kind("limits"), "old acked", "");
  const int64_t unacked_old = f.store.add(AlertLevel::kCrit, parse_alert_kind("ram"), "old unacked", "");
  f.store.ack({.all = false, .id = acked_old});

  // An age of exactly 4 days is not past the keep time, so the acknowledged alert survives this
  // add.
  f.now = start + 4 * kDay;  // exactly the keep time: still kept
  f.store.add(AlertLevel::kInfo, parse_alert_kind("limits"), "later", "");
  EXPECT_EQ(f.store.alerts().size(), 3u);

  // One second past the keep time, the load drops acked_old; unacked_old is as old but stays,
  // because only acknowledged alerts are pruned.
  f.now = start + 4 * kDay + 1;  // a restart prunes too
  AlertStore again(f.clock);
  again.load(f.path, 4);
  ASSERT_EQ(again.alerts().size(), 2u);
  EXPECT_EQ(again.alerts()[0].id, unacked_old);
  f.store.add(AlertLevel::kInfo, parse_alert_kind("limits"), "next", "");
  // An add in the first store prunes acked_old there too, leaving unacked_old at the front.
  EXPECT_EQ(f.store.alerts().front().id, unacked_old);

}

TEST(AlertStore, KeepsAtMostFiveHundredDroppingTheOldestEvenWhenOpen) {
  StoreFixture f;
  std::string lines;
  // Ids 1..502 with no level and no acked field, so none is acknowledged.
  for (int id = 1; id <= 502; ++id) lines += "{\"id\":" + std::to_string(id) + ",\"t\":1,\"kind\":\"k\"}\n";
  write_file(f.path, lines);
  AlertStore store(f.clock);
  store.load(f.path, 4);
  ASSERT_EQ(store.alerts().size(), 500u);
  // Keeping 500 drops ids 1 and 2, even though neither is acknowledged.
  EXPECT_EQ(store.alerts().front().id, 3);

  // Its producer's later resolve finds nothing but still rewrites the file.
  store.add(AlertLevel::kWarn, parse_alert_kind("k"), "501st", "");
  EXPECT_EQ(store.alerts().size(), 500u);
  // The 501st add pushes out id 3.
  EXPECT_EQ(store.alerts().front().id, 4);
  write_file(f.path, "sentinel\n");
  // Id 3 is gone, yet the resolve still rewrites: the sentinel is replaced by the 500 lines.
  store.resolve(3, "gone");
  EXPECT_EQ(split_lines(f.file()).size(), 500u);
  EXPECT_EQ(store.unacked_count(), 500);
}

TEST(AlertStore, AFailedRewriteKeepsTheOldFileAndTheChangeInMemory) {
  StoreFixture f;
  f.store.add(AlertLevel::kCrit, parse_alert_kind("ram"), "first", "");
  const std::string old_file = f.file();
  int64_t id = 0;
  {
    // While `full` lives, the rewrite after this add fails, but the add still returns an id.
    NoFileGrowth full;  // the new file cannot be written
    id = f.store.add(AlertLevel::kWarn, parse_alert_kind("disk_full:/"), "second", "");
  }
  EXPECT_NE(id, 0);
  EXPECT_EQ(f.store.open_id_by_kind(parse_alert_kind("disk_full:/")), id);
  EXPECT_EQ(f.file(), old_file);
  EXPECT_NE(f.store.last_save_error(), "");

  f.store.ack(AckTarget{});
  // The next successful rewrite clears the error and writes both alerts, so the change kept in
  // memory reaches the file.
  EXPECT_EQ(f.store.last_save_error(), "");
  EXPECT_EQ(split_lines(f.file()).size(), 2u);
}

}  // namespace
}  // namespace orvel::agent
