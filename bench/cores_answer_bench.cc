// The core-map answers over a long history: a cores.jsonl of 200 000 records
// (about 32 MB: a few runs, most records of one faulty SM, some of other SMs,
// threads and places without a unit) and a results.jsonl of 3 000 results.
// Times the tester's /api/cores (Runner::cores_json) and the agent's
// /api/gpucores (TesterBridge::cores_json), each with its CoresLedger: the
// first answer (the whole files read), the median of repeated answers with
// nothing new, and the median with 20 records appended before each; beside
// them the tail read both answers did before the ledger (the newest 5000 +
// 300 lines, last_json_object_lines, and the body joined from them).
//
//   cores_answer_bench [repeats, default 30]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "agent/tester_bridge.h"
#include "common/tester_data/data_files.h"
#include "common/tester_data/records.h"
#include "tester/runner/runner.h"

using namespace orvel;

namespace {

constexpr int kRecords = 200000;
constexpr int kResults = 3000;

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

double time_ms(const std::function<size_t()>& f, size_t* bytes = nullptr) {
  const auto t0 = std::chrono::steady_clock::now();
  const size_t n = f();
  const double ms = ms_since(t0);
  if (bytes) *bytes = n;
  return ms;
}

double median_ms(int repeats, const std::function<void()>& before, const std::function<size_t()>& f) {
  std::vector<double> v;
  for (int i = 0; i < repeats; ++i) {
    before();
    v.push_back(time_ms(f));
  }
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// One record as a run of a card with SM 3 faulty writes it, now and then
// another SM, a processor thread or a crash that named no SM.
std::string record(int i, double t) {
  const std::string run = "2026121" + std::to_string(1 + i / 40000) + "-120000";
  if (i % 997 == 5) return unitless_crash_record(t, run, "", "Nuclee (toate)", "launch failed", 1800, 81, 250);
  if (i % 211 == 7) return cpu_core_record(t, run, i % 32, "mismatch", 3, "Procesor: calcul mixt");
  const int sm = i % 53 == 0 ? (i / 53) % 132 : 3;
  std::string r = sm_core_record(t, run, sm, "mismatch", 1 + i % 5, "Nuclee, unul câte unul", 1785, 80.5, 247.25);
  return i % 40000 == 3001 ? capped_core_record(std::move(r)) : r;
}

std::string result(int i, double t) {
  const std::string run = "2026121" + std::to_string(1 + i / 600) + "-120000";
  switch (i % 5) {
    case 0:
      return results_record(t, run, "RAM",
                            R"({"ev":"result","kind":"ram","tested_mb":8192,"passes":2,"errors":0,)"
                            R"("write_gbps":11.5,"verify_gbps":12.25})");
    case 1:
      return results_record(t, run, "Disc /",
                            R"({"ev":"result","kind":"disk","path":"/","label":"Disc /","tested_mb":4096,)"
                            R"("errors":0,"write_gbps":1.5,"read_gbps":2.5,"iops_4k":51200})");
    case 2: return results_record(t, run, "Nuclee", R"({"ev":"result","kind":"og_alu","sms":132,"errors":0})");
    default:
      return results_record(t, run, "Procesor",
                            R"({"ev":"result","kind":"cpu_mix","threads":32,"mismatch":0,"badcpu":{}})");
  }
}

size_t old_tail_body(const std::string& data) {
  // The body as both answers built it before: the newest lines of each file,
  // joined into the arrays.
  std::string out = "{\"incidents\":[";
  bool first = true;
  for (const std::string& l : last_json_object_lines(cores_file_path(data), kCoresIncidentLines)) {
    if (!first) out += ',';
    first = false;
    out += l;
  }
  out += "],\"results\":[";
  first = true;
  for (const std::string& l : last_json_object_lines(results_file_path(data), kCoresResultLines)) {
    if (!first) out += ',';
    first = false;
    out += l;
  }
  out += "]}";
  return out.size();
}

}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("cores-answer-" + std::to_string(::getpid()));
  const std::string data = (dir / "data").string();
  fs::create_directories(data);
  const double t0 = 1'765'000'000;
  {
    std::ofstream cores(cores_file_path(data), std::ios::binary);
    for (int i = 0; i < kRecords; ++i) cores << record(i, t0 + i * 0.05) << '\n';
    std::ofstream results(results_file_path(data), std::ios::binary);
    for (int i = 0; i < kResults; ++i) results << result(i, t0 + i * 3.0) << '\n';
  }
  std::printf("cores.jsonl %.1f MB (%d records), results.jsonl %.1f MB (%d results)\n",
              fs::file_size(cores_file_path(data)) / 1e6, kRecords, fs::file_size(results_file_path(data)) / 1e6,
              kResults);

  int appended = 0;
  auto append_some = [&] {
    std::ofstream cores(cores_file_path(data), std::ios::binary | std::ios::app);
    for (int i = 0; i < 20; ++i, ++appended)
      cores << record(kRecords + appended, t0 + kRecords * 0.05 + appended) << '\n';
  };
  auto nothing = [] {};

  size_t bytes = 0;
  const double old_first = time_ms([&] { return old_tail_body(data); }, &bytes);
  const double old_median = median_ms(repeats, nothing, [&] { return old_tail_body(data); });
  std::printf("tail read (before the ledger): first %.1f ms, median %.1f ms, %zu bytes\n", old_first, old_median,
              bytes);

  // The first answer, then the median of repeated ones without and with
  // records appended before each.
  auto time_answers = [&](const char* name, const std::function<std::string()>& answer) {
    const double first = time_ms([&] { return answer().size(); }, &bytes);
    const double same = median_ms(repeats, nothing, [&] { return answer().size(); });
    const double grown = median_ms(repeats, append_some, [&] { return answer().size(); });
    std::printf("%s first %.1f ms, median %.1f ms unchanged, %.1f ms after 20 appended, %zu bytes\n", name, first, same,
                grown, bytes);
  };
  {
    tester::Runner runner((dir / "no-worker").string(), data);
    time_answers("/api/cores    (tester):", [&] { return runner.cores_json(); });
  }
  {
    agent::TesterBridge bridge(1, "", data);
    time_answers("/api/gpucores (agent): ", [&] { return bridge.cores_json(); });
  }
  fs::remove_all(dir);
  return 0;
}
