#include "agent/core/event_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <thread>

#include "agent/core/agent_files.h"
#include "common/base/text.h"
#include "common/json/json_check.h"
#include "platform/small_file.h"
#include "tests/support/test_support.h"

namespace orvel::agent {
namespace {

constexpr double kNow = 1'700'000'000;

std::string line_at(double t, const std::string& key = "k") {
  return event_line_json({t, "warn", key, "start", "x", 0, NAN});
}

ino_t inode_of(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_ino;
}

TEST(EventLog, LineHasDurationAndPeakOnlyWhenKnown) {
  EXPECT_EQ(event_line_json({1700000000.5, "info", "agent", "start", "Agentul \"O\"", 0, NAN}),
            R"({"t":1700000000.5,"lvl":"info","key":"agent","ev":"start","text":"Agentul \"O\""})");
  EXPECT_EQ(event_line_json({10, "warn", "cpu_hot", "end", "t", 35.25, 91}),
            R"({"t":10,"lvl":"warn","key":"cpu_hot","ev":"end","text":"t","dur":35.25,"peak":91})");
}

// A note (the agent's start, a problem, a limit change) is a "start" line
// without a duration or a peak.
TEST(EventLog, NotesAreStartLinesWithoutDurationOrPeak) {
  TempDir dir;
  EventLog log(dir.file("events.jsonl"));
  log.append_note(1700000000.5, "info", "limits", "Limitele \"noi\"");
  log.append_note(1700000001, "warn", "agent", "Fișierul x");
  EXPECT_EQ(read_test_file(dir.file("events.jsonl")),
            R"({"t":1700000000.5,"lvl":"info","key":"limits","ev":"start","text":"Limitele \"noi\""})"
            "\n"
            R"({"t":1700000001,"lvl":"warn","key":"agent","ev":"start","text":"Fișierul x"})"
            "\n");
}

TEST(EventLog, AppendsLinesAndServesTheRecentCompleteOnes) {
  TempDir dir;
  const std::string path = dir.file("events.jsonl");
  EventLog log(path);
  EXPECT_EQ(log.read_json(kNow), "[]");  // missing file

  // An old line, one exactly 48 h old, garbage, a CR LF line, and a line cut
  // off by a crash (no line feed, no closing brace) that a later append must
  // not swallow.
  write_file(path, line_at(kNow - kEventKeepSeconds - 1, "old") + "\n" +
                       line_at(kNow - kEventKeepSeconds, "edge") + "\n" + "not json\n" +
                       "{\"t\":\"x\"}\n" + "{\"t\":" + std::to_string(static_cast<long long>(kNow)) +
                       ",\"lvl\":}\n" + line_at(kNow - 5, "crlf") + "\r\n" + "{\"t\":" +
                       std::to_string(static_cast<long long>(kNow - 3)) + ",\"lvl\":\"wa");
  log.append({kNow, "ok", "new", "start", "y", 0, NAN});

  EXPECT_EQ(log.read_json(kNow),
            "[" + line_at(kNow - kEventKeepSeconds, "edge") + "," + line_at(kNow - 5, "crlf") + "," +
                event_line_json({kNow, "ok", "new", "start", "y", 0, NAN}) + "]");

  // A line torn at the very end of the file is not served either.
  write_file(path, line_at(kNow) + "\n" + line_at(kNow));
  EXPECT_EQ(log.read_json(kNow), "[" + line_at(kNow) + "]");
}

TEST(EventLog, PruneDropsOldAndBrokenLinesAndRewritesOnlyWhenNeeded) {
  TempDir dir;
  const std::string path = dir.file("events.jsonl");
  EventLog log(path);
  log.prune(kNow);  // missing file: nothing happens
  EXPECT_EQ(read_test_file(path), "");

  std::string recent = line_at(kNow - 10) + "\n" + line_at(kNow - kEventKeepSeconds) + "\n";
  write_file(path, recent);
  ino_t before = inode_of(path);
  log.prune(kNow);
  EXPECT_EQ(inode_of(path), before);  // every line kept: not rewritten
  EXPECT_EQ(read_test_file(path), recent);

  write_file(path, line_at(kNow - kEventKeepSeconds - 1) + "\n" + recent + "junk\n" + line_at(kNow - 2) +
                       "\r\n" + line_at(kNow));
  log.prune(kNow);
  EXPECT_EQ(read_test_file(path), recent + line_at(kNow - 2) + "\n");
  EXPECT_FALSE(path_exists(path + ".tmp"));
}

TEST(EventLog, PruneKeepsTheNewestFiveThousand) {
  TempDir dir;
  const std::string path = dir.file("events.jsonl");
  EventLog log(path);
  std::string text;
  for (int i = 0; i < 6000; ++i) text += line_at(kNow - 6000 + i, std::to_string(i)) + "\n";
  write_file(path, text);
  log.prune(kNow);
  std::vector<std::string> lines = split_lines(read_test_file(path));
  ASSERT_EQ(lines.size(), kEventKeepLines);
  EXPECT_EQ(lines.front(), line_at(kNow - 5000, "1000"));
  EXPECT_EQ(lines.back(), line_at(kNow - 1, "5999"));
}

// A log grown far past what is kept is read from its end only: readers hold
// a bounded part of it, and the next pruning cuts it back to that part.
TEST(EventLog, AnOversizedLogIsReadFromItsEndAndCutBack) {
  TempDir dir;
  const std::string path = dir.file("events.jsonl");
  EventLog log(path);
  std::string big;
  for (int n = 0; big.size() < 2 * kMaxEventsReadBytes; ++n)
    big += line_at(kNow - 100 + n % 50, "key" + std::to_string(n)) + "\n";
  big += line_at(kNow, "newest") + "\n";
  write_file(path, big);

  const std::string served = log.read_json(kNow);
  EXPECT_TRUE(is_json_object("{\"a\":" + served + "}"));
  EXPECT_LT(served.size(), kMaxEventsReadBytes + 2);
  EXPECT_NE(served.find("\"key\":\"newest\""), std::string::npos);

  log.prune(kNow);
  std::string kept;
  ASSERT_TRUE(read_small_file(path, &kept, 4 * kMaxEventsReadBytes));
  EXPECT_LE(kept.size(), kMaxEventsReadBytes);
  EXPECT_EQ(split_lines(kept).size(), kEventKeepLines);
  EXPECT_EQ(split_lines(kept).back(), line_at(kNow, "newest"));
}

// A FIFO or a device in the log's place is never waited on or read: the
// journal is empty, pruning and appending leave it alone.
TEST(EventLog, AFifoOrDeviceInPlaceOfTheLogIsNeverWaitedOn) {
  TempDir dir;
  ASSERT_EQ(::mkfifo(dir.file("events.jsonl").c_str(), 0600), 0);
  EventLog log(dir.file("events.jsonl"));
  EXPECT_EQ(log.read_json(kNow), "[]");
  log.prune(kNow);
  for (int i = 0; i < 200; ++i) log.append({kNow, "warn", "k", "start", std::string(1000, 'x'), 0, NAN});
  TempDir other;
  std::filesystem::create_symlink("/dev/zero", other.file("events.jsonl"));
  EventLog device(other.file("events.jsonl"));
  EXPECT_EQ(device.read_json(kNow), "[]");
  device.prune(kNow);
}

// Lines stored by another hand may hold bytes that are not UTF-8.
TEST(EventLog, ServedLinesAreAlwaysUtf8) {
  TempDir dir;
  EventLog log(dir.file("events.jsonl"));
  write_file(dir.file("events.jsonl"), "{\"t\":" + std::to_string(static_cast<long long>(kNow)) +
                                           ",\"lvl\":\"warn\",\"key\":\"k\",\"ev\":\"start\",\"text\":\"b\xe9sh\"}\n");
  EXPECT_EQ(log.read_json(kNow),
            "[{\"t\":1700000000,\"lvl\":\"warn\",\"key\":\"k\",\"ev\":\"start\",\"text\":\"b\xEF\xBF\xBDsh\"}]");
}

TEST(EventLog, ReadersNeverSeeAHalfWrittenLine) {
  TempDir dir;
  const std::string path = dir.file("events.jsonl");
  EventLog log(path);
  std::thread writer([&] {
    for (int i = 0; i < 300; ++i) {
      log.append({kNow + i, "warn", "k", "start", std::string(500, 'x'), 0, NAN});
      if (i % 100 == 99) log.prune(kNow + i - 50 + kEventKeepSeconds);  // a rewrite
    }
  });
  for (int i = 0; i < 300; ++i) {
    std::string json = log.read_json(kNow);
    ASSERT_EQ(json.front(), '[');
    ASSERT_EQ(json.back(), ']');
    // Every element is a whole line: it ends where the next one begins.
    for (size_t at = json.find("},{"); at != std::string::npos; at = json.find("},{", at + 1))
      ASSERT_EQ(json.compare(at + 2, 6, "{\"t\":1"), 0);
  }
  writer.join();
}

}  // namespace
}  // namespace orvel::agent
