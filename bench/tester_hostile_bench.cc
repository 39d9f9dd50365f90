// The real orvel-gpu under two loopback attacks, with its own limits and
// deadlines, printing what they cost it:
//   report: 70 clients with a 4 KiB receive buffer ask for an 8 MiB report
//           and never read. Prints the tester's thread count and resident
//           memory over time and how often the page was served meanwhile.
//   slow:   200 connections send a request head one byte a second and
//           reconnect when dropped. Prints how often the page was served.
// Usage: tester_hostile_bench [report|slow] [seconds]  (both by default)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "tester/runner/child_process.h"
#include "tests/support/hostile_clients.h"
#include "tests/support/test_support.h"

using namespace orvel::tester;
using Clock = std::chrono::steady_clock;

namespace {

// The same id names the report file written under runs/ and the one asked for in the attack's
// request, so the two always match.
constexpr char kReportId[] = "20260101-000000";

// Seconds on the steady clock since t, as a double.
double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// The port stays 0 until start_tester reads it from the tester's startup line.
struct Tester {
  ChildProcess child;
  int port = 0;
};

// Asks for port 0, then reads output lines in 200 ms slices for up to 30 s until one starts with
// the marker, parses the number after it as the port, and polls /api/live for up to another 30 s
// until a whole answer comes back. It returns false if the output ends, no marker line comes, or
// the probe never succeeds.
bool start_tester(const std::string& data_dir, Tester& t) {
  std::string error;
  if (!spawn_process(ORVEL_GPU_EXE, {"--no-browser", "--port", "0", "--data", data_dir}, t.child, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return false;
  }
  const std::string marker = "Orvel GPU: http://localhost:";
  std::string line;
  for (auto t0 = Clock::now(); since(t0) < 30;) {
    const LineRead got = t.child.read_line(line, 200);
    if (got == LineRead::kEnded) break;
    if (got == LineRead::kLine && line.rfind(marker, 0) == 0) {
      t.port = std::atoi(line.c_str() + marker.size());
      // The probe runs before the first request is served.
      for (auto t1 = Clock::now(); since(t1) < 30;)
        if (fetch_whole(t.port, "/api/live", "localhost:" + std::to_string(t.port), 2000)) return true;
      break;
    }
  }
  std::fprintf(stderr, "the tester did not start\n");
  return false;
}

void report_attack(int seconds) {
  TempDir dir;
  std::filesystem::create_directories(dir.file("runs"));
  // One run-file event line with a 100-character text; the loop below repeats it until the report
  // reaches at least 8u << 20 = 8,388,608 bytes.
  std::string line = "{\"n\":1,\"s\":0,\"t\":1.00,\"d\":{\"ev\":\"log\",\"text\":\"" + std::string(100, 'x') + "\"}}\n";
  std::string report;
  while (report.size() < (8u << 20)) report += line;
  write_file(dir.file(std::string("runs/") + kReportId + ".jsonl"), report);
  Tester t;
  if (!start_tester(dir.path(), t)) return;
  const int pid = t.child.pid();
  const std::string host = "localhost:" + std::to_string(t.port);
  // Idle baselines: back_at compares later thread counts with threads0.
  const long threads0 = process_threads(pid), rss0 = process_rss_kb(pid);
  std::printf("report attack: tester idle with %ld threads, %ld kB resident\n", threads0, rss0);
  {
    NonReadingClients clients(t.port, 70,
                              "GET /api/report?id=" + std::string(kReportId) + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
    long peak_threads = 0, peak_rss = 0;
    int tried = 0, served = 0;
    double back_at = -1;
    const auto t0 = Clock::now();
    // Each tick samples every 250 ms; every fourth tick, about once a second, also fetches the
    // page with a 3 s limit, and served adds fetch_whole's bool as 0 or 1.
    for (int tick = 0; since(t0) < seconds; ++tick) {
      const long threads = process_threads(pid), rss = process_rss_kb(pid);
      peak_threads = std::max(peak_threads, threads);
      peak_rss = std::max(peak_rss, rss);
      // Records only the first time, after the first second, that the thread count is within one
      // of idle.
      if (back_at < 0 && since(t0) > 1 && threads <= threads0 + 1) back_at = since(t0);
      if (tick % 4 == 0) {
        ++tried;
        served += fetch_whole(t.port, "/", host, 3000);
        std::printf("  %5.1f s: %ld threads, %ld kB resident, page served %d of %d\n", since(t0), threads, rss, served,
                    tried);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    std::printf("report attack: %d clients; peak %ld threads and %ld kB resident; threads back to idle %s",
                clients.connected(), peak_threads, peak_rss, back_at < 0 ? "never" : "after");
    if (back_at >= 0) std::printf(" %.1f s", back_at);
    std::printf(" (within %d s); page served %d of %d\n", seconds, served, tried);
  }
  // Killing, then waiting, reaps the child before the temporary folder is removed.
  t.child.kill();
  t.child.wait();
}

void slow_attack(int seconds) {
  TempDir dir;
  Tester t;
  if (!start_tester(dir.path(), t)) return;
  const std::string host = "localhost:" + std::to_string(t.port);
  int tried = 0, served = 0, drops = 0;
  {
    SlowHeadClients attackers(t.port, 200, 1000);
    // Gives the attackers two seconds to be under way before any page fetch is counted.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const auto t0 = Clock::now();
    while (since(t0) < seconds) {
      ++tried;
      served += fetch_whole(t.port, "/", host, 5000);
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    // Read while the attackers still exist, since they are destroyed at the end of the block.
    drops = attackers.drops();
  }
  std::printf("slow attack: 200 one-byte-a-second connections for %d s (%d dropped by the tester): page served %d of %d\n",
              seconds, drops, served, tried);
  t.child.kill();
  t.child.wait();
}

}  // namespace

int main(int argc, char** argv) {
  // Defaults to both attacks for 40 s each; an unknown name runs neither and still exits 0.
  const std::string which = argc > 1 ? argv[1] : "both";
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 40;
  if (which == "report" || which == "both") report_attack(seconds);
  if (which == "slow" || which == "both") slow_attack(seconds);
  return 0;
}
