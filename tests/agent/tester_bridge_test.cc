#include "agent/tester_bridge.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/base/text.h"
#include "common/json/flat_json.h"
#include "common/json/json_check.h"
#include "common/json/json_writer.h"
#include "common/tester_data/data_files.h"
#include "common/tester_data/records.h"
#include "platform/small_file.h"
#include "platform/socket.h"
#include "tests/agent/loopback_server.h"
#include "tests/support/eventually.h"
#include "tests/support/stepping_clock.h"
#include "tests/support/test_support.h"

namespace orvel::agent {
namespace {

using namespace std::chrono_literals;

constexpr char kNotStarted[] = "testul nu a pornit (poate rulează deja unul)";

void write_script(const std::string& path, const std::string& body) {
  write_file(path, "#!/bin/sh\n" + body);
  ::chmod(path.c_str(), 0755);
}

std::string answer_200(const std::string& body) { return "HTTP/1.0 200 OK\r\n\r\n" + body; }

TEST(TesterBridgeParams, ValidTestParam) {
  for (const char* good : {"", "maxim", "gpu_sms,cpu_all", "a-b_C9"}) EXPECT_TRUE(valid_test_param(good)) << good;
  for (const char* bad : {"a b", "a%20b", "a;b", "a&tests=x", "é", "a\nb", "a/b"})
    EXPECT_FALSE(valid_test_param(bad)) << bad;
}

TEST(TesterBridgeParams, TesterExecutableBesideTheAgent) {
  EXPECT_EQ(tester_exe_beside("/opt/orvel/orveld"), "/opt/orvel/orvel-gpu");
  EXPECT_EQ(tester_exe_beside("/opt/orvel/orveld (deleted)"), "/opt/orvel/orvel-gpu");
  EXPECT_EQ(tester_exe_beside("/orveld"), "/orvel-gpu");
  // Never a bare name, which would be looked for on $PATH.
  EXPECT_EQ(tester_exe_beside("orveld"), "");
  EXPECT_EQ(tester_exe_beside(""), "");
}

TEST(TesterBridgeForms, PostsTheExactFormWithTheTesterHeader) {
  LoopbackServer tester({answer_200("{\"gpus\":[]}"), answer_200("{\"ok\":true}"), answer_200("{\"gpus\":[]}"),
                         "HTTP/1.0 409 Conflict\r\n\r\n{\"error\":\"a test is already running\"}"});
  TesterBridge bridge(static_cast<uint16_t>(tester.port()), "/nonexistent/orvel-gpu", "/nonexistent");
  EXPECT_EQ(bridge.start_plan("", ""), "");
  EXPECT_EQ(bridge.start_plan("lista", "gpu_sms,cpu_all"), kNotStarted);
  std::vector<std::string> requests = tester.requests();
  ASSERT_EQ(requests.size(), 4u);
  const std::string host = "127.0.0.1:" + std::to_string(tester.port());
  EXPECT_EQ(requests[0], "GET /api/info HTTP/1.0\r\nHost: " + host + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  const std::string form = "preset=maxim&tests=&device=0&stop_temp=87";
  EXPECT_EQ(requests[1], "POST /api/start HTTP/1.0\r\nHost: " + host +
                             "\r\nX-Orvel: 1\r\nX-Orvel-GPU: 1\r\nContent-Type: application/x-www-form-urlencoded"
                             "\r\nContent-Length: " +
                             std::to_string(form.size()) + "\r\nConnection: close\r\n\r\n" + form);
  const std::string body = "preset=lista&tests=gpu_sms,cpu_all&device=0&stop_temp=87";
  EXPECT_EQ(requests[3].substr(requests[3].size() - body.size()), body);
}

TEST(TesterBridgeForms, AClosedTesterIsNotStartedByReadsOrBadRequests) {
  TempDir dir;
  write_script(dir.file("orvel-gpu"), "echo started >> " + dir.file("starts") + "\n");
  TesterBridge bridge(static_cast<uint16_t>(refused_port()), dir.file("orvel-gpu"), dir.path());
  EXPECT_EQ(bridge.state_json(), R"({"status":"off"})");
  EXPECT_EQ(bridge.info_json(false), R"({"error":"off"})");
  for (const char* preset : {"a b", "a;b", "a%20b"}) EXPECT_EQ(bridge.start_plan(preset, ""), "bad request");
  EXPECT_EQ(bridge.start_plan("lista", "gpu_sms;rm"), "bad request");
  bridge.stop_plan();
  EXPECT_FALSE(path_exists(dir.file("starts")));
}

TEST(TesterBridgeStart, MissingOrBrokenExecutable) {
  TempDir dir;
  write_file(dir.file("not-executable"), "#!/bin/sh\n");
  ::chmod(dir.file("not-executable").c_str(), 0644);
  struct Case {
    std::string exe;
    const char* error;
  } cases[] = {
      {dir.file("orvel-gpu"), "Testele hardware nu sunt instalate (lipsește orvel-gpu)"},
      {"", "Testele hardware nu sunt instalate (lipsește orvel-gpu)"},
      {dir.file("not-executable"), "nu am putut porni testele"},
  };
  for (const Case& c : cases) {
    TesterBridge bridge(static_cast<uint16_t>(refused_port()), c.exe, dir.path());
    std::string out = "kept";
    EXPECT_EQ(bridge.ensure_tester_running(&out), c.error) << c.exe;
    EXPECT_EQ(out, "kept");
    EXPECT_EQ(bridge.info_json(true), "{\"error\":" + json_quote(c.error) + "}");
    EXPECT_EQ(bridge.start_plan("rapid", ""), c.error);
  }
}

// A tester that starts but never listens: concurrent requests share one
// start and its outcome after the 40 polls.
TEST(TesterBridgeStart, ConcurrentStartsShareOneThatNeverAnswers) {
  TempDir dir;
  write_script(dir.file("orvel-gpu"), "echo \"$*\" >> " + dir.file("starts") + "\n");
  TesterBridge bridge(static_cast<uint16_t>(refused_port()), dir.file("orvel-gpu"), dir.path());
  std::vector<std::future<std::string>> results;
  for (int i = 0; i < 3; ++i) results.push_back(std::async(std::launch::async, [&] { return bridge.info_json(true); }));
  for (auto& r : results) EXPECT_EQ(r.get(), R"({"error":"Orvel GPU nu răspunde"})");
  EXPECT_EQ(read_test_file(dir.file("starts")), "--no-browser\n");
}

TEST(TesterBridgeCores, NoFilesGiveTheEmptyAnswer) {
  TempDir dir;
  TesterBridge bridge(static_cast<uint16_t>(refused_port()), "", dir.file("missing"));
  EXPECT_EQ(bridge.cores_json(),
            R"({"smmap":"","reset":0.000000,"resets":{"cpu":0.000000,"ram":0.000000,"disk":0.000000},)"
            R"("results":[],"incidents":[],"units":[],"cleared":[],"xid":[]})");
}

TEST(TesterBridgeCores, NewestWholeRecordsAndTheResetTimes) {
  TempDir dir;
  write_file(dir.file("smmap.txt"), "12 \"(GPC 1, TPC 4, SM 1)\"\n");
  write_file(dir.file("cores-reset.txt"), "1700000000.25\n");
  write_file(dir.file("cores-reset-cpu.txt"), "  17abc");
  write_file(dir.file("cores-reset-ram.txt"), "abc");
  std::string results;
  for (int i = 1; i <= 1000; ++i) {
    results += "{\"i\":" + std::to_string(i) + "}\n";
    if (i == 900) results += "\n{\"torn\":\n{\"a\":}\n";
  }
  write_file(dir.file("results.jsonl"), results + "{\"being\":\"writ");
  write_file(dir.file("cores.jsonl"), "{\"sm\":3,\"kind\":\"crash\"}\nnot json\n{\"dev\":\"cpu\",\"cpu\":5}\n");

  TesterBridge bridge(static_cast<uint16_t>(refused_port()), "", dir.path());
  const std::string answer = bridge.cores_json();
  EXPECT_TRUE(is_json_object(answer)) << answer.substr(0, 200);
  std::string want_results;
  for (int i = 701; i <= 1000; ++i) want_results += (i > 701 ? "," : "") + std::string("{\"i\":") + std::to_string(i) + "}";
  EXPECT_EQ(answer, R"({"smmap":"12 \"(GPC 1, TPC 4, SM 1)\"\n","reset":1700000000.250000,)"
                    R"("resets":{"cpu":17.000000,"ram":0.000000,"disk":0.000000},"results":[)" +
                        want_results +
                        R"(],"incidents":[{"sm":3,"kind":"crash"},{"dev":"cpu","cpu":5}],"units":[],)"
                        // Records without a time count as written before any reset.
                        R"("cleared":[{"dev":"gpu","sm":3,"records":1,"n":0,"last":0.000000},)"
                        R"({"dev":"cpu","cpu":5,"records":1,"n":0,"last":0.000000}],"xid":[]})");
}

// The tester's folder is another program's: a FIFO or a device there must
// not hold up the answer, and bytes that are not UTF-8 never reach it.
TEST(TesterBridgeCores, SpecialFilesAreSkippedAndTextIsKeptUtf8) {
  TempDir dir;
  ASSERT_EQ(::mkfifo(dir.file("smmap.txt").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", dir.file("results.jsonl"));
  TesterBridge bridge(static_cast<uint16_t>(refused_port()), "", dir.path());
  EXPECT_EQ(bridge.cores_json(),
            R"({"smmap":"","reset":0.000000,"resets":{"cpu":0.000000,"ram":0.000000,"disk":0.000000},)"
            R"("results":[],"incidents":[],"units":[],"cleared":[],"xid":[]})");

  TempDir latin;
  write_file(latin.file("smmap.txt"), "12 \"(GPC \xff)\"\n");
  TesterBridge other(static_cast<uint16_t>(refused_port()), "", latin.path());
  EXPECT_NE(other.cores_json().find("\"smmap\":\"12 \\\"(GPC \xEF\xBF\xBD)\\\"\\n\""), std::string::npos);
}

TEST(TesterBridgeCores, ResetWritesTheNamedClassFile) {
  struct Case {
    TesterDevice device;
    const char* file;
  } cases[] = {
      {TesterDevice::kGpu, "cores-reset.txt"},
      {TesterDevice::kCpu, "cores-reset-cpu.txt"},
      {TesterDevice::kRam, "cores-reset-ram.txt"},
      {TesterDevice::kDisk, "cores-reset-disk.txt"},
  };
  SteppingClock clock;
  clock.wall = 1'700'000'123.75;
  for (const Case& c : cases) {
    TempDir dir;
    TesterBridge bridge(static_cast<uint16_t>(refused_port()), "", dir.path(), clock);
    EXPECT_EQ(bridge.reset_cores(c.device), "") << c.file;
    // The agent's wall time, to the millisecond as the tester writes it.
    EXPECT_EQ(read_test_file(dir.file(c.file)), "1700000123.750\n") << c.file;
    // Only that one file.
    int files = 0;
    for (const char* f : {"cores-reset.txt", "cores-reset-cpu.txt", "cores-reset-ram.txt", "cores-reset-disk.txt"})
      files += !read_test_file(dir.file(f)).empty();
    EXPECT_EQ(files, 1) << c.file;
  }
  // A tester that never ran has no data folder: nothing to clear, so the
  // reset is done without making the folder.
  TempDir dir;
  TesterBridge never_ran(static_cast<uint16_t>(refused_port()), "", dir.file("missing"), clock);
  EXPECT_EQ(never_ran.reset_cores(TesterDevice::kCpu), "");
  EXPECT_FALSE(path_exists(dir.file("missing")));
  // A folder that is there but takes no reset time: told in the tester's
  // words, and what stands there stays.
  ::mkdir(dir.file("cores-reset-cpu.txt").c_str(), 0755);
  TesterBridge blocked(static_cast<uint16_t>(refused_port()), "", dir.path(), clock);
  const std::string refusal = blocked.reset_cores(TesterDevice::kCpu);
  EXPECT_EQ(refusal.rfind("cannot write the reset time: ", 0), 0u) << refusal;
  EXPECT_NE(refusal.find("cores-reset-cpu.txt"), std::string::npos) << refusal;
  EXPECT_TRUE(std::filesystem::is_directory(dir.file("cores-reset-cpu.txt")));
}

// The fixture of one SM 9 record before 6000 records of SM 3 in two runs,
// and a RAM result before 400 processor results: SM 9 and the RAM result
// stay in the answer. Records a millisecond either side of a reset, as the
// tester writes them, fall on their own side; an append after an answer is
// in the next; what the reset cleared stays as "cleared".
TEST(TesterBridgeCores, EveryUnitSinceItsResetStaysInTheAnswer) {
  TempDir dir;
  SteppingClock clock;
  clock.wall = 1'700'000'123.754;
  const std::string cores = cores_file_path(dir.path());
  const std::string sm9 = sm_core_record(1'700'000'000.5, "r0", 9, "mismatch", 152, "Nuclee", -1, -1, -1);
  std::string text = sm9 + "\n";
  for (int i = 0; i < 6000; ++i)
    text +=
        sm_core_record(1'700'000'001 + i * 0.01, i < 3000 ? "r1" : "r2", 3, "mismatch", 2, "Nuclee", -1, -1, -1) + "\n";
  write_file(cores, text);
  const std::string ram = results_record(1'700'000'000, "r0", "RAM", R"({"ev":"result","kind":"ram","errors":7})");
  ASSERT_TRUE(append_jsonl_record(results_file_path(dir.path()), ram));
  for (int i = 0; i < 400; ++i)
    ASSERT_TRUE(append_jsonl_record(results_file_path(dir.path()),
                                    results_record(1'700'000'100, "r1", "CPU", R"({"ev":"result","kind":"cpu_x"})")));
  TesterBridge bridge(static_cast<uint16_t>(refused_port()), "", dir.path(), clock);
  std::string answer = bridge.cores_json();
  ASSERT_TRUE(is_json_object(answer));
  EXPECT_NE(answer.find(R"("units":[{"dev":"gpu","sm":9,"first":1700000000.500000,"last":1700000000.500000,)"
                        R"("records":1,"n":152,"mismatch":152,"crash":0,"runs":1,"partial_runs":[]},)"
                        R"({"dev":"gpu","sm":3,"first":1700000001.000000,)"),
            std::string::npos)
      << answer.substr(answer.find("\"units\""));
  EXPECT_NE(answer.find(R"("records":6000,"n":12000,"mismatch":12000,"crash":0,"runs":2,)"), std::string::npos);
  EXPECT_NE(answer.find("\"incidents\":[" + sm9 + ","), std::string::npos);
  EXPECT_NE(answer.find("\"results\":[" + ram + ","), std::string::npos);

  ASSERT_EQ(bridge.reset_cores(TesterDevice::kGpu), "");
  for (double t : {clock.wall - 0.001, clock.wall + 0.001})
    ASSERT_TRUE(
        append_jsonl_record(cores, sm_core_record(t, "r3", t < clock.wall ? 5 : 6, "crash", 0, "N", -1, -1, -1)));
  answer = bridge.cores_json();
  EXPECT_NE(answer.find(R"("units":[{"dev":"gpu","sm":6,"first":1700000123.755000,)"), std::string::npos)
      << answer.substr(answer.find("\"units\""));
  EXPECT_EQ(answer.find(R"("units":[{"dev":"gpu","sm":6,"first":1700000123.755000,)"), answer.find(R"("units":)"));
  EXPECT_EQ(answer.find(R"("sm":5,"first")"), std::string::npos);
  // What the reset cleared: SM 9, far behind the newest lines, SM 3 and
  // the SM 5 record a millisecond before it.
  EXPECT_NE(answer.find(R"("cleared":[{"dev":"gpu","sm":9,"records":1,"n":152,"last":1700000000.500000},)"
                        R"({"dev":"gpu","sm":3,"records":6000,"n":12000,"last":1700000060.990000},)"
                        R"({"dev":"gpu","sm":5,"records":1,"n":0,"last":1700000123.753000}],"xid":[]})"),
            std::string::npos)
      << answer.substr(answer.find("\"cleared\""));
}

// Results count from the reset on (t >= reset): one written in the same
// second before a reset from the dashboard, a few milliseconds before it
// too, stays before it in the answer the page compares.
TEST(TesterBridgeCores, AResultOfTheSameSecondBeforeTheResetStaysBeforeIt) {
  TempDir dir;
  SteppingClock clock;
  clock.wall = 1'700'000'123.754;
  const double before[] = {clock.wall - 0.3, clock.wall - 0.004};
  for (double t : before)
    ASSERT_TRUE(append_jsonl_record(results_file_path(dir.path()),
                                    results_record(t, "20231114-221523", "RAM", R"({"ev":"result","kind":"ram"})")));
  TesterBridge bridge(static_cast<uint16_t>(refused_port()), "", dir.path(), clock);
  ASSERT_EQ(bridge.reset_cores(TesterDevice::kGpu), "");
  ASSERT_EQ(bridge.reset_cores(TesterDevice::kRam), "");
  EXPECT_EQ(read_test_file(dir.file("cores-reset.txt")), "1700000123.754\n");

  // A result a millisecond after the reset counts.
  ASSERT_TRUE(append_jsonl_record(results_file_path(dir.path()),
                                  results_record(clock.wall + 0.001, "20231114-221524", "RAM", "{}")));

  const std::string answer = bridge.cores_json();
  ASSERT_TRUE(is_json_object(answer)) << answer;
  std::vector<double> times;
  for (size_t at = answer.find("{\"t\":"); at != std::string::npos; at = answer.find("{\"t\":", at + 1))
    times.push_back(json_get_number(std::string_view(answer).substr(at), "t", 0));
  ASSERT_EQ(times.size(), 3u) << answer;
  for (double reset : {json_get_number(answer, "reset", 0), json_get_number(answer, "ram", 0)}) {
    EXPECT_LT(times[0], reset) << answer;
    EXPECT_LT(times[1], reset) << answer;
    EXPECT_GE(times[2], reset) << answer;
  }
}

// The real tester on the simulated CUDA driver and NVML, started by the
// bridge through a stand-in executable that adds the test's port and data
// folder. Reaches it end to end: start, information, a short plan to its
// end, a long plan refused a second start and stopped, the core files.
class TesterBridgeEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = free_port();
    data_ = dir_.file("data");
    ::mkdir(data_.c_str(), 0755);
    write_script(dir_.file("orvel-gpu"),
                 "echo \"$$ $*\" >> " + dir_.file("starts") + "\nexec env LD_LIBRARY_PATH=" SIM_CUDA_DIR ":" SIM_NVML_DIR
                 " ORVEL_SIM_CUDA= ORVEL_SIM_NVML=devices=1 " ORVEL_GPU_EXE " --port " +
                     std::to_string(port_) + " --data " + data_ + " \"$@\"\n");
    bridge_ = std::make_unique<TesterBridge>(static_cast<uint16_t>(port_), dir_.file("orvel-gpu"), data_);
  }
  void TearDown() override {
    const int pid = tester_pid();
    if (pid <= 0) return;
    std::string ignored;
    bridge_->tester_request("POST", "/api/quit", &ignored);
    // Ended and reaped: no zombie stays behind.
    bool gone = eventually([&] { return !path_exists("/proc/" + std::to_string(pid)); });
    if (!gone) ::kill(pid, SIGKILL);
    EXPECT_TRUE(gone);
  }
  int tester_pid() { return std::atoi(read_test_file(dir_.file("starts")).c_str()); }
  std::string status() { return json_get_string(bridge_->state_json(), "status"); }

  TempDir dir_;
  int port_ = 0;
  std::string data_;
  std::unique_ptr<TesterBridge> bridge_;
};

TEST_F(TesterBridgeEndToEnd, StartsTheTesterAndFollowsItsPlans) {
  EXPECT_EQ(bridge_->state_json(), R"({"status":"off"})");

  // Two requests at once: one start, both get the tester's information.
  auto second = std::async(std::launch::async, [&] { return bridge_->info_json(true); });
  const std::string info = bridge_->info_json(true);
  EXPECT_EQ(second.get(), info);
  EXPECT_TRUE(is_json_object(info)) << info;
  EXPECT_NE(info.find("\"data_dir\":" + json_quote(data_)), std::string::npos) << info;
  const std::vector<std::string> starts = split_lines(read_test_file(dir_.file("starts")));
  ASSERT_EQ(starts.size(), 1u);
  const int pid = tester_pid();
  EXPECT_EQ(starts[0], std::to_string(pid) + " --no-browser");
  // Its own session, its output nowhere.
  std::string stat = read_test_file("/proc/" + std::to_string(pid) + "/stat");
  // After "(comm) ": state, parent, group, session.
  int parent = 0, group = 0, session = 0;
  ASSERT_EQ(std::sscanf(stat.c_str() + stat.rfind(')') + 2, "%*c %d %d %d", &parent, &group, &session), 3) << stat;
  EXPECT_EQ(session, pid) << stat;
  for (int fd : {0, 1, 2}) EXPECT_EQ(read_link_text("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd)), "/dev/null");

  EXPECT_EQ(bridge_->info_json(false), info);
  EXPECT_EQ(status(), "idle");

  // A short plan to its end.
  EXPECT_EQ(bridge_->start_plan("harta", ""), "");
  ASSERT_TRUE(eventually([&] { return status() == "done"; }, 60000)) << bridge_->state_json();
  EXPECT_NE(bridge_->state_json().find("\"events\":[]"), std::string::npos);
  // With a count of events already seen, the rest of them: here from the
  // run header to the summary. A query that is not a count gives none.
  const std::string all = bridge_->state_json("0");
  EXPECT_NE(all.find(R"("n":0,)"), std::string::npos) << all;
  EXPECT_NE(all.find(R"("ev":"summary")"), std::string::npos) << all;
  EXPECT_EQ(bridge_->state_json("0x1"), bridge_->state_json());

  // A long one: a second start is refused, the stop ends it.
  EXPECT_EQ(bridge_->start_plan("lista", "c_stress"), "");
  EXPECT_EQ(status(), "running");
  EXPECT_EQ(bridge_->start_plan("harta", ""), kNotStarted);
  bridge_->stop_plan();
  ASSERT_TRUE(eventually([&] { return status() == "done"; }, 60000)) << bridge_->state_json();
  std::string history;
  ASSERT_TRUE(bridge_->tester_request("GET", "/api/history", &history));
  EXPECT_NE(history.find(R"("verdict":"stopped")"), std::string::npos) << history;
  EXPECT_EQ(split_lines(read_test_file(dir_.file("starts"))).size(), 1u);

  // The core files the tester keeps, read while it runs; a reset the
  // tester itself then reports.
  const std::string cores = bridge_->cores_json();
  EXPECT_TRUE(is_json_object(cores)) << cores;
  bridge_->reset_cores(TesterDevice::kCpu);
  std::string tester_cores;
  ASSERT_TRUE(bridge_->tester_request("GET", "/api/cores", &tester_cores));
  EXPECT_EQ(tester_cores.find(R"("cpu":0.000000)"), std::string::npos) << tester_cores;
  EXPECT_EQ(bridge_->cores_json().find(R"("resets":{"cpu":0,)"), std::string::npos);
}

}  // namespace
}  // namespace orvel::agent
