/*
 * Builds fixture files, folders and symlinks under a test tree, creating parent folders first, and
 * locates the checked-in machine fixtures and loads their host.tsv answers.
 */
#include "tests/agent/fixture_tree.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/base/text.h"
#include "tests/agent/host_tsv.h"

namespace orvel::agent {
namespace {

// Creates each prefix ending just before a '/', ignoring the result so existing folders are fine;
// a path ending in '/' also creates its last folder.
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
  // An existing entry is removed first because symlink fails on a taken name; the content is the
  // link's target.
  if (entry.is_link) {
    ::unlink(real.c_str());
    ASSERT_EQ(::symlink(entry.content.c_str(), real.c_str()), 0) << real;
  } else {
    write_file(real, entry.content);
  }
}

void FixtureTree::add_folder(const std::string& path) {
  std::string real = real_path(path);
  // The trailing '/' makes make_parents create the folder itself.
  make_parents(real + "/");
}

Roots machine_roots(const std::string& machine) {
  return Roots{std::string(ORVEL_SOURCE_DIR) + "/tests/fixtures/" + machine};
}

void load_host_tsv(const std::string& machine, FakeHostApi* host) {
  ASSERT_TRUE(load_host_tsv_file(machine_roots(machine).path("/host.tsv"), host)) << machine;
}

}  // namespace orvel::agent
