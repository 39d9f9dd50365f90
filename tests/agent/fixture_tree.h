// Small /proc and /sys trees for collector tests, built in a temporary
// folder from a table of files and links, so each test shows its inputs.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "agent/metrics/host_api.h"
#include "agent/metrics/roots.h"
#include "tests/support/test_support.h"

namespace orvel::agent {

struct FixtureEntry {
  std::string path;     // absolute on a live system: "/proc/stat"
  std::string content;  // the file's text; for a link, its target
  bool is_link = false;
};

// A file entry, and a symbolic-link entry ("/sys/class/hwmon/hwmon0",
// "../../devices/platform/coretemp.0/hwmon/hwmon0").
inline FixtureEntry file(std::string path, std::string content) {
  return {std::move(path), std::move(content), false};
}
inline FixtureEntry link(std::string path, std::string target) {
  return {std::move(path), std::move(target), true};
}

class FixtureTree {
 public:
  explicit FixtureTree(const std::vector<FixtureEntry>& entries = {});
  void add(const FixtureEntry& entry);
  // Makes an empty folder (a class folder with no devices, say).
  void add_folder(const std::string& path);
  Roots roots() const { return Roots{dir_.path()}; }
  std::string real_path(const std::string& path) const { return dir_.path() + path; }

 private:
  TempDir dir_;
};

// A HostApi with fixed answers; tests set the members they need.
class FakeHostApi final : public HostApi {
 public:
  std::string name = "test-pc";
  KernelIdentity kernel_id{"Linux", "6.1.0-test", "#1 SMP", "x86_64"};
  long ticks = 100;
  long page = 4096;
  std::vector<std::pair<std::string, FsSpace>> spaces;  // mount point -> answer
  std::vector<Ipv4Address> addresses;
  double cpu_seconds = 1.5;
  uint64_t rss_bytes = 6 << 20;
  std::vector<std::string> fs_space_calls;  // under fs_space_mutex: calls come from helper threads
  std::mutex fs_space_mutex;
  // Runs before fs_space answers, outside the lock: a test can block in it.
  std::function<void(const std::string&)> fs_space_hook;

  std::string host_name() override { return name; }
  KernelIdentity kernel() override { return kernel_id; }
  long clock_ticks_per_second() override { return ticks; }
  long page_size_bytes() override { return page; }
  FsSpace fs_space(const std::string& mount_point) override {
    {
      std::lock_guard<std::mutex> lock(fs_space_mutex);
      fs_space_calls.push_back(mount_point);
    }
    if (fs_space_hook) fs_space_hook(mount_point);
    for (const auto& [m, s] : spaces)
      if (m == mount_point) return s;
    return {};
  }
  std::vector<std::string> fs_space_log() {
    std::lock_guard<std::mutex> lock(fs_space_mutex);
    return fs_space_calls;
  }
  std::vector<Ipv4Address> ipv4_addresses() override { return addresses; }
  double self_cpu_seconds() override { return cpu_seconds; }
  uint64_t self_rss_bytes() override { return rss_bytes; }
};

// A checked-in machine tree, tests/fixtures/<machine>/, as collector roots.
Roots machine_roots(const std::string& machine);

// The tree's host.tsv (tests/agent/host_tsv.h) loaded into a fake host.
void load_host_tsv(const std::string& machine, FakeHostApi* host);

}  // namespace orvel::agent
