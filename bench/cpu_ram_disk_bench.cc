// Speed of the RAM and disk tests against plain baselines.
//
//   orvel_bench_cpu_ram_disk ram <GiB>         RAM test (1 pass) vs a plain fill
//   orvel_bench_cpu_ram_disk disk <folder> <GiB>  the disk test's figures
//
// Prints "name value" lines; bench/run_cpu_ram_disk.sh sets them beside fio.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/memory_blocks.h"
#include "tester/worker/cpu_calibrate.h"
#include "tester/worker/disk_test.h"
#include "tester/worker/ram_test.h"

// A program of its own: the tester's names are used unqualified.
using namespace orvel;
using namespace orvel::tester;

namespace {

double number_after(const std::string& line, const std::string& key) {
  const size_t at = line.find("\"" + key + "\":");
  return at == std::string::npos ? -1 : std::atof(line.c_str() + at + key.size() + 3);
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

int bench_ram(double gib) {
  const size_t blocks_wanted = std::max<size_t>(1, static_cast<size_t>(gib * 4));
  const int threads = static_cast<int>(cpu_list().size());

  // Baseline: the same kind of blocks, filled by the same number of threads
  // with memset, each thread taking every threads-th block. Best of three.
  std::vector<void*> blocks;
  for (size_t i = 0; i < blocks_wanted; ++i) {
    void* p = map_memory_block(kRamBlockBytes);
    if (!p) break;
    blocks.push_back(p);
  }
  const double bytes = static_cast<double>(blocks.size()) * kRamBlockBytes;
  double best_fill = 0;
  for (int rep = 0; rep < 3; ++rep) {
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
      pool.emplace_back([&, t] {
        for (size_t b = static_cast<size_t>(t); b < blocks.size(); b += static_cast<size_t>(threads)) {
          std::memset(blocks[b], 0x5A + rep, kRamBlockBytes);
        }
      });
    }
    for (auto& th : pool) th.join();
    best_fill = std::max(best_fill, bytes / seconds_since(t0) / 1e9);
  }
  for (void* p : blocks) unmap_memory_block(p, kRamBlockBytes);

  std::vector<std::string> ticks;
  std::string result;
  RamTestEnv env;
  env.sink = [&](std::string_view l) {
    std::string s(l);
    if (s.find("\"ram_tick\"") != std::string::npos) ticks.push_back(s);
    if (s.find("\"result\"") != std::string::npos) result = s;
  };
  test_ram(1, gib, 1, env);
  std::printf("ram_threads %d\nram_gib %.2f\nram_plain_fill_gbps %.2f\n", threads, bytes / (1 << 30),
              best_fill);
  for (const std::string& t : ticks) {
    std::printf("ram_pattern%d_write_gbps %.2f\nram_pattern%d_verify_gbps %.2f\n",
                static_cast<int>(number_after(t, "pattern")), number_after(t, "write_gbps"),
                static_cast<int>(number_after(t, "pattern")), number_after(t, "read_gbps"));
  }
  const double w = number_after(result, "write_gbps"), v = number_after(result, "verify_gbps");
  std::printf("ram_write_gbps %.2f\nram_verify_gbps %.2f\n", w, v);
  std::printf("ram_write_vs_fill %.0f%%\nram_verify_vs_fill %.0f%%\n", 100 * w / best_fill,
              100 * v / best_fill);
  return 0;
}

int bench_disk(const std::string& folder, double gib) {
  std::string result;
  DiskTestEnv env;
  env.sink = [&](std::string_view l) { result = std::string(l); };
  test_disk(folder, "bench", gib, env);
  std::printf("disk_result %s\n", result.c_str());
  std::printf("disk_write_gbps %.3f\ndisk_read_gbps %.3f\ndisk_iops_4k %.0f\ndisk_lat_ms %.4f\n",
              number_after(result, "write_gbps"), number_after(result, "read_gbps"),
              number_after(result, "iops_4k"), number_after(result, "lat_ms"));
  return result.find("\"error\":\"\"") == std::string::npos ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "ram") == 0) return bench_ram(std::atof(argv[2]));
  if (argc >= 4 && std::strcmp(argv[1], "disk") == 0) return bench_disk(argv[2], std::atof(argv[3]));
  std::fprintf(stderr, "usage: %s ram <GiB> | disk <folder> <GiB>\n", argv[0]);
  return 2;
}
