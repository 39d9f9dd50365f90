// The committed PTX modules: they are what the generator makes of the kernel
// source, and ptxas accepts them for their targets.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "common/text.h"
#include "tests/test_support.h"

namespace {

const std::string kKernelDir = std::string(ORVEL_SOURCE_DIR) + "/tester/worker/kernels";

// First executable of that name on PATH, else "".
std::string find_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(start, end - start) + "/" + name;
    if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

std::string find_ptxas() {
  if (access("/usr/local/cuda/bin/ptxas", X_OK) == 0) return "/usr/local/cuda/bin/ptxas";
  return find_on_path("ptxas");
}

}  // namespace

// Another clang major version emits different text, so only clang 14 counts.
TEST(PtxModules, CommittedModulesMatchTheGenerator) {
  std::string clang = find_on_path("clang-14");
  if (clang.empty()) GTEST_SKIP() << "clang-14 not found";
  TempDir out;
  ProgramResult r = run_program({"/bin/bash", std::string(ORVEL_SOURCE_DIR) + "/scripts/gen_ptx.sh", out.path()},
                                {"CLANG=" + clang});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  for (const char* name : {"og_sm52.ptx", "og_sm70.ptx", "og_sm80.ptx"}) {
    std::string committed = read_whole_file(kKernelDir + "/" + name);
    ASSERT_FALSE(committed.empty()) << name;
    EXPECT_TRUE(committed == read_whole_file(out.file(name)))
        << name << " is stale: run scripts/gen_ptx.sh and commit the result";
  }
}

// ptxas checks every instruction against the module's .target line; sm_75 is
// the oldest architecture that current toolkits assemble for.
TEST(PtxModules, PtxasAssemblesEachModule) {
  std::string ptxas = find_ptxas();
  if (ptxas.empty()) GTEST_SKIP() << "ptxas not found";
  struct Case {
    const char* file;
    const char* arch;
  } cases[] = {{"og_sm52.ptx", "-arch=sm_75"}, {"og_sm70.ptx", "-arch=sm_75"}, {"og_sm80.ptx", "-arch=sm_80"}};
  for (const auto& c : cases) {
    ProgramResult r = run_program({ptxas, c.arch, "-o", "/dev/null", kKernelDir + "/" + c.file});
    EXPECT_EQ(r.exit_code, 0) << c.file << ": " << r.output;
  }
}
