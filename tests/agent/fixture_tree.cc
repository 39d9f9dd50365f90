#include "tests/agent/fixture_tree.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/text.h"

namespace orvel::agent {
namespace {

void make_parents(const std::string& path) {
  for (size_t i = 1; i < path.size(); ++i)
    if (path[i] == '/') ::mkdir(path.substr(0, i).c_str(), 0755);
}

}  // namespace

FixtureTree::FixtureTree(const std::vector<FixtureEntry>& entries) {
  for (const auto& e : entries) add(e);
}

void FixtureTree::add(const FixtureEntry& entry) {
  std::string real = real_path(entry.path);
  make_parents(real);
  if (entry.is_link) {
    ::unlink(real.c_str());
    ASSERT_EQ(::symlink(entry.content.c_str(), real.c_str()), 0) << real;
  } else {
    write_file(real, entry.content);
  }
}

void FixtureTree::add_folder(const std::string& path) {
  std::string real = real_path(path);
  make_parents(real + "/");
}

Roots machine_roots(const std::string& machine) {
  return Roots{std::string(ORVEL_SOURCE_DIR) + "/tests/fixtures/" + machine};
}

void load_host_tsv(const std::string& machine, FakeHostApi* host) {
  std::string text = read_whole_file(machine_roots(machine).path("/host.tsv"));
  ASSERT_FALSE(text.empty()) << machine;
  for (const std::string& line : split_lines(text)) {
    size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    std::string key = line.substr(0, tab), value = line.substr(tab + 1);
    // fs_space<TAB>mount<TAB>total<TAB>free<TAB>avail; ipv4<TAB>interface<TAB>address
    std::vector<std::string> f;
    for (size_t start = 0;;) {
      size_t next = value.find('\t', start);
      f.push_back(value.substr(start, next == std::string::npos ? std::string::npos : next - start));
      if (next == std::string::npos) break;
      start = next + 1;
    }
    if (key == "fs_space" && f.size() == 4) {
      host->spaces.push_back({f[0], {true, std::stoull(f[1]), std::stoull(f[2]), std::stoull(f[3])}});
      continue;
    }
    if (key == "ipv4" && f.size() == 2) {
      host->addresses.push_back({f[0], f[1]});
      continue;
    }
    if (key == "host_name") host->name = value;
    else if (key == "sysname") host->kernel_id.sysname = value;
    else if (key == "release") host->kernel_id.release = value;
    else if (key == "version") host->kernel_id.version = value;
    else if (key == "machine") host->kernel_id.machine = value;
    else if (key == "clock_ticks") host->ticks = std::stol(value);
    else if (key == "page_size") host->page = std::stol(value);
  }
}

}  // namespace orvel::agent
