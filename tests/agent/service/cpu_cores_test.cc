/*
 * Checks cpu_cores_json against fixture sysfs trees: the online range gives the present CPUs. Each
 * CPU's thread_siblings_list maps it to the lowest thread of its core, and a tree without siblings
 * lists gives an empty core map.
 */
#include "agent/service/cpu_cores.h"

#include <gtest/gtest.h>

#include "tests/agent/fixture_tree.h"

namespace orvel::agent {
namespace {

// Four cores with two threads each, numbered the way most x86 kernels do:
// the second thread of core N is N + 4.
void add_four_by_two(FixtureTree& tree) {
  tree.add(file("/sys/devices/system/cpu/online", "0-7\n"));
  for (int cpu = 0; cpu < 8; ++cpu) {
    std::string dir = "/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/";
    tree.add(file(dir + "physical_package_id", "0\n"));
    // CPU N and CPU N + 4 share a core, for example cpu 6 reads "2,6" and maps to 2.
    tree.add(file(dir + "thread_siblings_list", std::to_string(cpu % 4) + "," + std::to_string(cpu % 4 + 4) + "\n"));
  }
}

TEST(CpuCores, SiblingsMapToTheLowestThreadOfTheirCore) {
  FixtureTree tree;
  add_four_by_two(tree);
  // The core map lists each core's threads together, lowest core first.
  EXPECT_EQ(cpu_cores_json(tree.roots()),
            "{\"present\":[0,1,2,3,4,5,6,7],\"offline\":[],"
            "\"core\":{\"0\":0,\"4\":0,\"1\":1,\"5\":1,\"2\":2,\"6\":2,\"3\":3,\"7\":3},\"ctl\":false,\"os\":\"linux\"}");
}

// core_cpus_list alone is not read for the mapping, so the map is empty while present still comes
// from the online file.
TEST(CpuCores, UnreadableTopologyGivesNoCores) {
  FixtureTree tree({file("/sys/devices/system/cpu/online", "0-1\n"),
                    file("/sys/devices/system/cpu/cpu0/topology/physical_package_id", "0\n"),
                    file("/sys/devices/system/cpu/cpu0/topology/core_cpus_list", "0-1\n")});
  EXPECT_EQ(cpu_cores_json(tree.roots()),
            "{\"present\":[0,1],\"offline\":[],\"core\":{},\"ctl\":false,\"os\":\"linux\"}");
  FixtureTree empty;
  // With no files at all, every list and the map are empty.
  EXPECT_EQ(cpu_cores_json(empty.roots()), "{\"present\":[],\"offline\":[],\"core\":{},\"ctl\":false,\"os\":\"linux\"}");
}

}  // namespace
}  // namespace orvel::agent
