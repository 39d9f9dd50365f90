/*
 * Checks how the probe reads a worker's output and builds the information body. parse_worker_info
 * takes raw worker text, which may hold noise and several lines. It fills a WorkerInfo with the
 * CUDA state, the GPU list and an error text. build_info_json turns an InfoFacts into one JSON
 * body; that InfoFacts holds such a WorkerInfo plus driver, clock-lock, admin and plan facts. The
 * last test covers the flat readers that take one key's string or number out of a single JSON
 * line.
 */
#include "tester/probe/probe_info.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/json/flat_json.h"
#include "tests/support/test_support.h"

namespace orvel::tester {

namespace {

// A worker info line for two GPUs, split into raw-string pieces. The second name holds escaped
// quotes, so the tests can check that parsing unescapes them. Neither GPU carries nvml or
// max_clock keys.
const char kTwoGpus[] =
    R"({"ev":"info","cuda":true,"cuda_version":"12.4","gpus":[)"
    R"({"index":0,"name":"A","vram_mb":24576,"sms":82,"cc":"8.6","clock_mhz":1695,"bus":"2b:00.0"},)"
    R"({"index":1,"name":"B \"x\"","vram_mb":8191,"sms":20,"cc":"6.1","clock_mhz":1700,"bus":"0a:00.0"}]})";

}  // namespace

TEST(ProbeInfo, ReadsTheWorkersInfoLine) {
  // A noise line before the info line and a trailing newline must not keep the parser from finding
  // the info line.
  WorkerInfo info = parse_worker_info(std::string("noise\n") + kTwoGpus + "\n");
  EXPECT_TRUE(info.cuda);
  EXPECT_EQ(info.error, "");
  EXPECT_EQ(info.cuda_version, "12.4");
  ASSERT_EQ(info.gpus.size(), 2u);
  const GpuDesc& b = info.gpus[1];
  EXPECT_EQ(b.index, 1);
  EXPECT_EQ(b.name, "B \"x\"");
  EXPECT_EQ(b.bus, "0a:00.0");
  EXPECT_EQ(b.cc, "6.1");
  EXPECT_EQ(b.sms, 20);
  EXPECT_EQ(b.vram_mb, 8191u);
  // Both keys are absent from the info line, so they read as -1.
  EXPECT_EQ(b.nvml, -1);
  EXPECT_EQ(b.max_clock, -1);
}

TEST(ProbeInfo, ErrorWhenTheWorkerGivesNoUsableInfo) {
  std::string long_noise(400, 'x');
  // With no info line, the error is the trimmed output cut to 300 bytes. The character "ț" takes
  // bytes 299 and 300, so the cut falls back to 299 bytes rather than split it.
  std::string utf8_noise = std::string(299, 'a') + "\xc8\x9b" + "bbb";  // "ț" straddles byte 300
  struct {
    std::string output;
    std::string error;
  } cases[] = {
      {"", "test worker did not start"},
      {" \r\n\t\n", "test worker did not start"},
      {"  Segmentation fault\n", "Segmentation fault"},
      {long_noise, std::string(300, 'x')},
      {utf8_noise, std::string(299, 'a')},
      {R"({"ev":"info","cuda":false,"error":"NVIDIA driver (CUDA) not found"})", "NVIDIA driver (CUDA) not found"},
      // The last info line decides.
      {std::string(kTwoGpus) + "\n" + R"({"ev":"info","cuda":false,"error":"gone"})", "gone"},
      {R"({"ev":"info","cuda":true,"cuda_version":"12.4","gpus":[]})", ""},
  };
  // Streaming the output names the failing case.
  for (const auto& c : cases) EXPECT_EQ(parse_worker_info(c.output).error, c.error) << c.output;
}

TEST(ProbeInfo, InformationBodyShape) {
  InfoFacts f;
  f.worker = parse_worker_info(kTwoGpus);
  // These are set by hand because the info line has neither key; the expected body then shows them
  // for GPU 0 only.
  f.worker.gpus[0].nvml = 0;
  f.worker.gpus[0].max_clock = 1995;
  f.driver = "550.54";
  f.clock_lock = "nvml";
  f.admin = true;
  f.plan.gpu = f.worker.gpus[0];
  f.plan.gpu_present = true;
  f.plan.can_lock_clocks = true;
  f.plan.drives = {{"/", "/var/tmp", "Disc /"}};
  std::string body = build_info_json(f);
  // rfind with position 0 can only match at the start, so the body must begin with exactly this
  // prefix. The GPU keys come in a fixed order unlike the input's, and the quoted name is escaped
  // again.
  EXPECT_EQ(body.rfind(R"({"app":"orvel-gpu","version":"1.2.1-beta","os":"linux","cuda":true,"cuda_version":"12.4",)"
                       R"("error":"","driver":"550.54","clock_lock":"nvml","admin":true,"gpus":[)"
                       R"({"index":0,"name":"A","bus":"2b:00.0","cc":"8.6","sms":82,"vram_mb":24576,"max_clock":1995,"nvml":0},)"
                       R"({"index":1,"name":"B \"x\"","bus":"0a:00.0","cc":"6.1","sms":20,"vram_mb":8191,"max_clock":-1,"nvml":-1}],)"
                       R"("presets":[{"id":"rapid",)",
                       0),
            0u)
      << body;
  // Each preset id must appear somewhere in the body.
  for (const char* id : {"\"complet\"", "\"maxim\"", "\"eroare\"", "\"g_clock\"", "\"d_0\"", "\"ai_hunt\""}) {
    EXPECT_NE(body.find(id), std::string::npos) << id;
  }
  EXPECT_EQ(body.find("\"harta\""), std::string::npos);

  // Without a GPU: no GPU groups, "cuda" false even when the driver loaded.
  InfoFacts none;
  // The driver reported CUDA but no GPUs, so the body must say cuda false while keeping
  // cuda_version.
  none.worker = parse_worker_info(R"({"ev":"info","cuda":true,"cuda_version":"12.4","gpus":[]})");
  std::string plain = build_info_json(none);
  EXPECT_NE(plain.find(R"("cuda":false,"cuda_version":"12.4","error":"","driver":"","clock_lock":"")"),
            std::string::npos)
      << plain;
  EXPECT_NE(plain.find(R"("gpus":[],"presets":[)"), std::string::npos);
  EXPECT_EQ(plain.find("\"g_perf\""), std::string::npos);
  EXPECT_NE(plain.find("\"c_stress\""), std::string::npos);
  // Runs only where python3 exists. A nonzero exit means json.load rejected the built body, which
  // proves that both bodies are valid JSON.
  if (std::filesystem::exists("/usr/bin/python3")) {
    TempDir dir;
    for (const std::string& text : {body, plain}) {
      write_file(dir.file("x.json"), text);
      ProgramResult r = run_program(
          {"/usr/bin/python3", "-c", "import json,sys; json.load(open(sys.argv[1]))", dir.file("x.json")});
      EXPECT_EQ(r.exit_code, 0) << r.output << text;
    }
  }
}

TEST(FlatJson, ReadsStringsAndNumbers) {
  const std::string line =
      R"({"ev":"crash","kind":"hang","msg":"a \"q\" \\ \n end","target":7,"t":-1.5e1,"n":null,"s":"3"})";
  EXPECT_EQ(json_get_string(line, "ev"), "crash");
  EXPECT_EQ(json_get_string(line, "msg"), "a \"q\" \\ n end");
  EXPECT_EQ(json_get_string(line, "missing"), "");
  EXPECT_EQ(json_get_string(line, "target"), "");  // not a string
  // A string cut off before its closing quote still gives what follows the opening quote.
  EXPECT_EQ(json_get_string(R"({"a":"open)", "a"), "open");
  EXPECT_EQ(json_get_number(line, "target", -1), 7);
  // Exponent form is read: -1.5e1 gives -15.
  EXPECT_EQ(json_get_number(line, "t", 0), -15);
  EXPECT_EQ(json_get_number(line, "n", 42), 42);  // null
  EXPECT_EQ(json_get_number(line, "s", 42), 42);  // a string
  EXPECT_EQ(json_get_number(line, "missing", -1), -1);
  // A space after the colon is skipped.
  EXPECT_EQ(json_get_number(R"({"x": 12})", "x", 0), 12);
}

}  // namespace orvel::tester
