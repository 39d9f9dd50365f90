/*
 * Checks the run store through its free functions. event_envelope formats each stored line,
 * create_run_file picks a fresh file name, and write_run_line appends to that file. is_report_id
 * and open_report decide what can be read back, and state_body builds the live state answer from
 * the events at and after a given index. history_json lists runs from each file's header and last
 * summary, newest id first, at most a hundred. Files are written into a TempDir, and a FifoTrap
 * makes a blocking read of a special file show up as a failed check instead of a hung test.
 */
#include "tester/data/run_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/base/text.h"
#include "tests/support/test_support.h"

namespace orvel::tester {

namespace fs = std::filesystem;

namespace {

TEST(RunStore, EnvelopeHasTwoDecimalsAndNoSpaces) {
  // The members come in the order n, s, t, d. d is inserted as given, neither parsed nor quoted,
  // and t always carries two decimals.
  EXPECT_EQ(event_envelope(0, -1, 0, "{\"ev\":\"run\"}"), "{\"n\":0,\"s\":-1,\"t\":0.00,\"d\":{\"ev\":\"run\"}}");
  // A count above 32 bits must print in full, so n is kept as a 64-bit number.
  EXPECT_EQ(event_envelope(12345678901ULL, 7, 61.5, "{}"), "{\"n\":12345678901,\"s\":7,\"t\":61.50,\"d\":{}}");
  // Rounded exactly as "%.2f" rounds the binary value.
  for (double t : {0.004, 0.005, 0.015, 1.005, 2.675, 59.999, 3600.125, 123456.789, -0.001, 1e9 + 0.5}) {
    char want[64];
    // The expected text comes from snprintf itself. A case such as 2.675, which is stored just
    // below the half and prints 2.67, therefore holds the envelope to binary rounding and not to
    // decimal rounding.
    std::snprintf(want, sizeof want, "{\"n\":1,\"s\":0,\"t\":%.2f,\"d\":x}", t);
    EXPECT_EQ(event_envelope(1, 0, t, "x"), want) << t;
  }
}

TEST(RunStore, NewRunFileNeverReplacesAnEarlierOne) {
  TempDir dir;
  std::string id, error;
  // The first free name is the asked stem itself with no suffix, and the id is set to that name
  // without ".jsonl".
  RunFile first = create_run_file(dir.path(), "20261214-093000", id, error);
  ASSERT_TRUE(first);
  EXPECT_EQ(id, "20261214-093000");
  EXPECT_EQ(error, "");
  EXPECT_EQ(write_run_line(first, "{\"n\":0}"), "");
  first.reset();

  // A link planted under the next name is not followed.
  ASSERT_EQ(symlink(dir.file("victim").c_str(), dir.file("20261214-093000-2.jsonl").c_str()), 0);
  // The -2 name is held by a dangling link, so it counts as taken and the store moves on to -3.
  // The link is not followed, which is why victim must still be absent afterwards.
  RunFile second = create_run_file(dir.path(), "20261214-093000", id, error);
  ASSERT_TRUE(second);
  EXPECT_EQ(id, "20261214-093000-3");
  // The descriptor must be close-on-exec, so programs started later by this process do not inherit
  // it.
  EXPECT_EQ(fcntl(second.get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  // Each call writes its text followed by one newline, as the contents read back below show.
  write_run_line(second, "b");
  write_run_line(second, "c");
  second.reset();

  // Creating the second file must leave the first run's content untouched.
  EXPECT_EQ(read_test_file(dir.file("20261214-093000.jsonl")), "{\"n\":0}\n");
  EXPECT_EQ(read_test_file(dir.file("20261214-093000-3.jsonl")), "b\nc\n");
  EXPECT_EQ(access(dir.file("victim").c_str(), F_OK), -1);

  // A missing folder makes creation fail. id still holds the asked stem, and error joins the full
  // path with the system's error text.
  RunFile none = create_run_file(dir.file("missing"), "20261214-093000", id, error);
  EXPECT_FALSE(none);
  EXPECT_EQ(id, "20261214-093000");
  EXPECT_EQ(error, "cannot create the run file " + dir.file("missing/20261214-093000.jsonl") +
                       ": No such file or directory");
  // A failed RunFile holds no descriptor, and a write to it returns the error text instead of
  // failing hard.
  EXPECT_EQ(write_run_line(none, "lost"), "Bad file descriptor");
}

TEST(RunStore, ReportIdsAndReading) {
  struct Case {
    std::string id;
    bool ok;
  };
  // The cases accept digits and dashes up to 40 characters. They refuse 41 characters, an empty
  // id, a letter, a slash or a dot, so no id can leave the folder or name another extension.
  const Case cases[] = {{"20261214-093000", true},   {"20261214-093000-2", true}, {std::string(40, '1'), true},
                        {std::string(41, '1'), false}, {"", false},                {"2026121a-093000", false},
                        {"../x", false},              {"1/2", false},             {"1.jsonl", false}};
  for (const Case& c : cases) EXPECT_EQ(is_report_id(c.id), c.ok) << c.id;

  TempDir dir;
  // Twelve bytes with a CR and an embedded NUL. The explicit length keeps the NUL in the string,
  // so the report must be served as raw bytes.
  const std::string content = std::string("{\"n\":0}\r\n\0x\n", 12);
  write_file(dir.file("20261214-093000-2.jsonl"), content);
  // abc.jsonl exists, but abc is not a valid id, so open_report must refuse it without serving the
  // file.
  write_file(dir.file("abc.jsonl"), "secret");
  std::shared_ptr<HttpBodySource> report = open_report(dir.path(), "20261214-093000-2");
  ASSERT_TRUE(report);
  // The size counts every byte on disk, the NUL included.
  ASSERT_EQ(report->size(), content.size());
  std::string out(content.size(), '\0');
  EXPECT_EQ(report->read(2, out.data(), 100), 10);  // up to the size it had when opened
  EXPECT_EQ(out.substr(0, 10), content.substr(2));
  // A read at the end returns 0, not an error.
  EXPECT_EQ(report->read(12, out.data(), 100), 0);
  // A valid id with no file behind it gives a null source.
  EXPECT_FALSE(open_report(dir.path(), "20261214-093001"));
  EXPECT_FALSE(open_report(dir.path(), "abc"));
}

TEST(RunStore, StateBodyEventsFromSince) {
  const std::vector<std::string> events = {"{\"n\":0}", "{\"n\":1}", "{\"n\":2}"};
  // This is the fixed start of every expected body. stop_temp 87.9 appears as 87, so the
  // temperature is written as a whole number, truncated rather than rounded.
  const std::string head =
      "{\"status\":\"running\",\"id\":\"20261214-093000\",\"preset\":\"rapid\",\"step\":1,\"stop_temp\":87,"
      "\"plan\":[{\"id\":\"perf\"}],\"total\":3,\"events\":";
  struct Case {
    uint64_t since;
    const char* events;
  };
  // since is the index of the first event to send, so 2 keeps one of the three. A since equal to
  // or past the count, up to UINT64_MAX, gives an empty array, while total still reports 3.
  const Case cases[] = {{0, "[{\"n\":0},{\"n\":1},{\"n\":2}]"},
                        {2, "[{\"n\":2}]"},
                        {3, "[]"},
                        {4, "[]"},
                        {UINT64_MAX, "[]"}};
  for (const Case& c : cases) {
    EXPECT_EQ(state_body("running", "20261214-093000", "rapid", 1, 87.9, "[{\"id\":\"perf\"}]", events, c.since),
              head + c.events + "}")
        << c.since;
  }
  // With no run, id and preset are empty strings, step is -1 and total is 0.
  EXPECT_EQ(state_body("idle", "", "", -1, 87, "[]", {}, 0),
            "{\"status\":\"idle\",\"id\":\"\",\"preset\":\"\",\"step\":-1,\"stop_temp\":87,\"plan\":[],\"total\":0,"
            "\"events\":[]}");
  // The steps the run will pass over follow the plan.
  EXPECT_EQ(state_body("running", "1", "eroare", 1, 87, "[]", events, 3, {2, 3}),
            "{\"status\":\"running\",\"id\":\"1\",\"preset\":\"eroare\",\"step\":1,\"stop_temp\":87,\"plan\":[],"
            "\"will_skip\":[2,3],\"total\":3,\"events\":[]}");
}

std::string header_line(const std::string& id, const std::string& gpu_name) {
  // A run header as the store writes it, with n 0 and s -1. The host contains escaped quotes,
  // which the history must pass back out still escaped.
  return "{\"n\":0,\"s\":-1,\"t\":0.00,\"d\":{\"ev\":\"run\",\"id\":\"" + id +
         "\",\"preset\":\"rapid\",\"version\":\"1.2.1-beta\",\"os\":\"linux\",\"driver\":\"\","
         "\"cuda_version\":\"\",\"started\":1765704600.25,\"stop_temp\":87,\"clock_lock\":\"\","
         "\"host\":\"bench \\\"1\\\"\",\"gpu\":{\"index\":0,\"name\":\"" + gpu_name +
         "\",\"bus\":\"01:00.0\"},\"plan\":[{\"id\":\"perf\",\"label\":\"Performanță\"}]}}\n";
}

std::string summary_line(const char* verdict, int duration) {
  // A closing summary event. Its verdict and duration are what the history takes from it.
  return std::string("{\"n\":9,\"s\":-1,\"t\":1.00,\"d\":{\"ev\":\"summary\",\"verdict\":\"") + verdict +
         "\",\"reason\":\"\",\"duration\":" + std::to_string(duration) + "}}\n";
}

TEST(RunStore, HistoryEntriesFromHeaderAndLastSummary) {
  TempDir dir;
  const std::string step = "{\"n\":1,\"s\":0,\"t\":0.50,\"d\":{\"ev\":\"step\",\"id\":\"perf\"}}\n";
  // Finished, with a summary-like line before the real one.
  write_file(dir.file("20261214-093000.jsonl"),
             header_line("20261214-093000", "RTX A") + step + summary_line("fail", 3) + summary_line("pass", 75));
  // Ended during the run (or still running): no summary, the last line cut.
  // It lasted as long as its last whole event says, in whole seconds.
  write_file(dir.file("20261214-093000-2.jsonl"),
             header_line("20261214-093000-2", "RTX B") + step +
                 "{\"n\":2,\"s\":0,\"t\":10.97,\"d\":{\"ev\":\"sensor\",\"temp\":61}}\n{\"n\":3,\"s\":0,\"t\":12.0");
  // A header without a GPU object, and an empty file.
  write_file(dir.file("20261214-090000.jsonl"),
             "{\"n\":0,\"s\":-1,\"t\":0.00,\"d\":{\"ev\":\"run\",\"preset\":\"lista\",\"plan\":[{\"name\":\"x\"}]}}\n" +
                 summary_line("stopped", 12));
  write_file(dir.file("20261213-000000.jsonl"), "");
  write_file(dir.file("notes.txt"), summary_line("pass", 1));

  // Entries come newest id first. The finished file takes its last summary (pass, 75), not the
  // earlier fail. The cut file is incomplete, and its duration of 10 comes from t 10.97 on its
  // last whole line. The header without gpu, started or host gives empty strings and 0. The empty
  // file is incomplete with zeros, and notes.txt is not listed.
  EXPECT_EQ(history_json(dir.path()),
            "[{\"id\":\"20261214-093000-2\",\"preset\":\"rapid\",\"gpu\":\"RTX B\",\"started\":1765704600.25,"
            "\"verdict\":\"incomplete\",\"duration\":10,\"host\":\"bench \\\"1\\\"\",\"reason\":\"\",\"devices\":[]},"
            "{\"id\":\"20261214-093000\",\"preset\":\"rapid\",\"gpu\":\"RTX A\",\"started\":1765704600.25,"
            "\"verdict\":\"pass\",\"duration\":75,\"host\":\"bench \\\"1\\\"\",\"reason\":\"\",\"devices\":[]},"
            "{\"id\":\"20261214-090000\",\"preset\":\"lista\",\"gpu\":\"\",\"started\":0,"
            "\"verdict\":\"stopped\",\"duration\":12,\"host\":\"\",\"reason\":\"\",\"devices\":[]},"
            "{\"id\":\"20261213-000000\",\"preset\":\"\",\"gpu\":\"\",\"started\":0,"
            "\"verdict\":\"incomplete\",\"duration\":0,\"host\":\"\",\"reason\":\"\",\"devices\":[]}]");
  // A missing folder gives an empty list, not an error.
  EXPECT_EQ(history_json(dir.file("missing")), "[]");
}

// The history's card column names the card only for a run whose plan tested
// it; a header whose plan names no group keeps the name. Each entry lists the
// devices the plan tested, each once, and the summary's reason.
TEST(RunStore, HistoryNamesTheCardOnlyForARunThatTestedIt) {
  struct Case {
    const char* plan;
    const char* gpu;
    std::vector<std::string> devices;
  };
  // The groups disk, cpu and ram are listed as they are, while cores, vram and map each become
  // gpu. Every device appears once, in the order it first appears, and cpu_iso and later add
  // nothing. The card's name is kept only when gpu is among the devices or when no entry has a
  // group.
  const Case cases[] = {
      {R"j([{"id":"disk_0","label":"Disc: / (vda, 275 GB)","group":"disk"}])j", "", {"disk"}},
      {R"j([{"id":"cpu","group":"cpu"},{"id":"cpu_iso","group":"cpu_iso"},{"id":"ram","group":"ram"}])j",
       "",
       {"cpu", "ram"}},
      {R"j([{"id":"ram","group":"ram"},{"id":"alu","group":"cores"},{"id":"vram","group":"vram"}])j",
       "RTX A",
       {"ram", "gpu"}},
      {R"j([{"id":"map","group":"map"}])j", "RTX A", {"gpu"}},
      // A label that reads like a group is text inside a string.
      {R"j([{"id":"x","label":"\"group\":\"cores\"","group":"disk"}])j", "", {"disk"}},
      {R"j([{"id":"perf","label":"Performanță"}])j", "RTX A", {}},
      {R"j([{"id":"x","group":"later"},{"id":"d","group":"disk"}])j", "", {"disk"}},
  };
  for (const Case& c : cases) {
    const std::string header =
        std::string(R"({"ev":"run","id":"1","preset":"lista","gpu":{"index":0,"name":"RTX A"},)") + R"("plan":)" +
        c.plan + "}";
    // The header and summary are passed as bare event objects, without the envelope around them.
    const HistoryEntry e = history_entry("1", header, "", "");
    EXPECT_EQ(e.gpu, c.gpu) << c.plan;
    EXPECT_EQ(e.devices, c.devices) << c.plan;
  }
  // A header with no plan member at all also keeps the card's name.
  EXPECT_EQ(history_entry("1", R"({"ev":"run","gpu":{"name":"RTX A"}})", "", "").gpu, "RTX A");
  const char* ram = R"({"ev":"run","plan":[{"id":"ram2","group":"ram"}]})";
  // The reason is taken only from the summary; without a summary it stays empty.
  EXPECT_EQ(history_entry("1", ram, R"({"ev":"summary","verdict":"stopped","reason":"error"})", "").reason, "error");
  EXPECT_EQ(history_entry("1", ram, "", "").reason, "");
}

TEST(RunStore, HistoryKeepsTheNewestHundred) {
  TempDir dir;
  // These are 150 empty run files whose ids sort in the order they are made.
  for (int i = 0; i < 150; ++i) {
    char id[32];
    std::snprintf(id, sizeof id, "20261214-%06d", i);
    write_file(dir.file(std::string(id) + ".jsonl"), "");
  }
  write_file(dir.file("notes.txt"), "");
  // This .json name would sort above every run id, but it must not be counted.
  write_file(dir.file("99999999-999999.json"), "");
  // Ids come back newest first, so the hundred kept run from 149 down to 50.
  const std::vector<std::string> ids = newest_run_ids(dir.path(), 100);
  ASSERT_EQ(ids.size(), 100u);
  EXPECT_EQ(ids.front(), "20261214-000149");
  EXPECT_EQ(ids.back(), "20261214-000050");
  const std::string body = history_json(dir.path());
  size_t objects = 0;
  // This counts entries by their opening text; the history is capped at the same hundred.
  for (size_t at = body.find("{\"id\""); at != std::string::npos; at = body.find("{\"id\"", at + 1)) ++objects;
  EXPECT_EQ(objects, 100u);
}

// Names in the runs folder that are not run files of ours: one that is no run
// id is not listed; one that leads to a FIFO, a folder or a device is listed
// as a run without its file, and its report cannot be opened. Nothing waits
// or reads without end.
TEST(RunStore, SpecialRunFilesNeitherBlockNorEndlesslyRead) {
  TempDir dir;
  const std::string fifo = "20260101-000001", folder = "20260101-000002", zero = "20260101-000003";
  // The trap frees any reader stuck on this FIFO once its grace time has passed, and counts it. A
  // blocking open therefore fails the last check instead of hanging the test.
  FifoTrap trap({dir.file(fifo + ".jsonl")});
  fs::create_directory(dir.file(folder + ".jsonl"));
  // /dev/zero never ends, so reading it to the end would never return.
  fs::create_symlink("/dev/zero", dir.file(zero + ".jsonl"));
  // notes is not a run id, so this file, although it has a full header and summary, stays out of
  // the list.
  write_file(dir.file("notes.jsonl"), header_line("notes", "RTX A") + summary_line("pass", 1));
  std::string incomplete;
  // The expected entries are newest first, because the three ids descend in the order zero,
  // folder, fifo.
  for (const std::string& id : {zero, folder, fifo}) {
    if (!incomplete.empty()) incomplete += ',';
    incomplete += "{\"id\":\"" + id +
                  "\",\"preset\":\"\",\"gpu\":\"\",\"started\":0,\"verdict\":\"incomplete\",\"duration\":0,\"host\":"
                  "\"\",\"reason\":\"\",\"devices\":[]}";
  }
  EXPECT_EQ(history_json(dir.path()), "[" + incomplete + "]");
  // None of them opens as a report, whatever kind of file the name leads to.
  for (const std::string& id : {fifo, folder, zero}) EXPECT_FALSE(open_report(dir.path(), id)) << id;
  EXPECT_EQ(trap.freed(), 0) << "a reader waited for a FIFO";
}

}  // namespace

}  // namespace orvel::tester
