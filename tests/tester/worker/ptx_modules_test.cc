// The PTX modules: the committed files are what the generator makes of the
// kernel source, ptxas accepts them for their targets, the program carries
// them unchanged, and each declares exactly its kernels with the parameter
// lists that the host launches with.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/base/text.h"
#include "tester/worker/ptx_modules.h"
#include "tests/sim/cuda/kernel_table.h"
#include "tests/sim/cuda/ptx_parse.h"
#include "tests/support/test_support.h"

namespace orvel::tester {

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
    std::string committed = read_test_file(kKernelDir + "/" + name);
    ASSERT_FALSE(committed.empty()) << name;
    EXPECT_TRUE(committed == read_test_file(out.file(name)))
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

TEST(PtxModules, EachModuleDeclaresItsKernelsWithTheirParameters) {
  struct Module {
    const char* file;
    const char* embedded;
    int target;
  } modules[] = {{"og_sm52.ptx", kPtxSm52, 52}, {"og_sm70.ptx", kPtxSm70, 70}, {"og_sm80.ptx", kPtxSm80, 80}};
  for (const auto& m : modules) {
    SCOPED_TRACE(m.file);
    EXPECT_TRUE(read_test_file(kKernelDir + "/" + m.file) == m.embedded) << "the program carries another text";
    simcuda::PtxModule ptx;
    std::string error;
    ASSERT_TRUE(simcuda::parse_ptx(m.embedded, ptx, error)) << error;
    EXPECT_EQ(ptx.version_major * 10 + ptx.version_minor, 80);
    EXPECT_EQ(ptx.target_sm, m.target);
    EXPECT_EQ(ptx.address_size, 64);
    std::vector<std::string> want, got;
    for (const auto& k : simcuda::kernel_signatures()) {
      if (k.first_target > m.target) continue;
      want.push_back(k.name);
      const simcuda::PtxEntry* e = ptx.find(k.name);
      if (!e) continue;
      std::vector<unsigned> widths;
      for (simcuda::Param p : k.params) widths.push_back(simcuda::param_bytes(p));
      EXPECT_EQ(e->param_bytes, widths) << k.name;
      // The work-queue kernels compute with tid 0..255 and say so.
      EXPECT_EQ(e->max_threads, k.work_queue ? 256u : 1024u) << k.name;
    }
    for (const auto& e : ptx.entries) got.push_back(e.name);
    std::sort(want.begin(), want.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want);
  }
  EXPECT_EQ(simcuda::kernel_signatures().size(), 17u);
}

}  // namespace orvel::tester
