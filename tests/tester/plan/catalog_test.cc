/*
 * Tests the plan catalog: preset plans built from a described machine, the grouped catalog,
 * picking groups into a plan, the helpers for clocks, seconds and time estimates, and the JSON
 * bodies. The helpers build a PlanInputs for a GPU with a given compute capability and clock-lock
 * flag. Plans and catalogs are then flattened into space-joined id strings, so a whole plan is
 * checked with one string comparison. Tables of expected ids are checked against
 * build_preset_plan, and later tests pick single steps to check their labels, args, estimates and
 * clocks.
 */
#include "tester/plan/catalog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvel::tester {

namespace {

// The default machine has 82 multiprocessors, 24576 MB of VRAM, a 1995 MHz maximum clock, 16
// hardware threads, 16 GiB of free RAM and two drives, the second marked USB in its label. Later
// estimates follow from these defaults, such as 82 * 1.05 for isolation and 1.8 s per VRAM pass.
PlanInputs gpu_inputs(const std::string& cc, bool clocks, int sms = 82, uint64_t vram_mb = 24576,
                      double max_clock = 1995) {
  PlanInputs in;
  in.gpu.name = "Test GPU";
  in.gpu.cc = cc;
  in.gpu.sms = sms;
  in.gpu.vram_mb = vram_mb;
  in.gpu.max_clock = max_clock;
  in.can_lock_clocks = clocks;
  in.gpu_present = true;
  in.hw_threads = 16;
  // 16LL << 30 is 16 GiB; the LL keeps the shift in 64 bits, where a plain int would overflow.
  in.avail_bytes = 16LL << 30;
  in.drives = {{"/", "/var/tmp", "Disc /"}, {"/media/u/STICK", "/media/u/STICK", "Disc /media/u/STICK (STICK) (USB)"}};
  return in;
}

// Every preset name used in the tables must parse; the result is unwrapped with no fallback.
Preset preset(const char* name) { return parse_preset(name).value(); }

// Joins the step ids with single spaces, in plan order; an empty plan gives "".
std::string ids(const std::vector<Step>& plan) {
  std::string out;
  // The ternary adds no separator before the first id, so the result never starts with a space.
  for (const Step& s : plan) out += (out.empty() ? "" : " ") + s.id;
  return out;
}

std::string group_ids(const std::vector<CatalogGroup>& cat) {
  std::string out;
  for (const CatalogGroup& g : cat) out += (out.empty() ? "" : " ") + g.id;
  return out;
}

// The 24 hunt rounds cycle through four tests.
std::string rounds(const std::vector<std::string>& cycle) {
  std::string out;
  // Round r takes cycle[(r - 1) % 4], so round 1 and round 5 both use cycle[0]. Each id starts
  // with a space, so the result appends straight after "perf".
  for (int r = 1; r <= 24; ++r) out += " hunt_" + cycle[(r - 1) % 4] + "_" + std::to_string(r);
  return out;
}

// Drops every id that starts with "clk_" and keeps the rest in order. The loop runs while pos <=
// size so the piece after the last space is read too; an empty input yields one empty id, and the
// result is still "".
std::string without_clock_steps(const std::string& id_list) {
  std::string out;
  size_t pos = 0;
  while (pos <= id_list.size()) {
    size_t end = id_list.find(' ', pos);
    if (end == std::string::npos) end = id_list.size();
    std::string id = id_list.substr(pos, end - pos);
    // rfind from position 0 only matches at index 0, so this is a starts-with test.
    if (id.rfind("clk_", 0) != 0) out += (out.empty() ? "" : " ") + id;
    pos = end + 1;
  }
  return out;
}

// Compares every field the tests fill. est_s is compared exactly, because both plans come from the
// same computation.
bool same_step(const Step& a, const Step& b) {
  return a.id == b.id && a.label == b.label && a.group == b.group && a.args == b.args && a.est_s == b.est_s &&
         a.clock == b.clock;
}

void expect_same_plan(const std::vector<Step>& a, const std::vector<Step>& b) {
  // The id strings are asserted first, so the indexed loop below never reads past the shorter
  // plan.
  ASSERT_EQ(ids(a), ids(b));
  for (size_t i = 0; i < a.size(); ++i) EXPECT_TRUE(same_step(a[i], b[i])) << a[i].id;
}

// These are the isolation steps of the 8.6 complet row; unlike the maxim row it has no
// isolate_gemm.
const std::string kIsoTail86 = " isolate_alu isolate_smem isolate_tensor isolate_gemma isolate_sgemm";

struct PresetCase {
  const char* cc;
  const char* preset;
  std::string expected;  // with clocks at max_clock 1995
};

// The 8.6 rows use gemma; 7.5 drops gemma but keeps tensor and gemm; 6.1 has no tensor steps, so
// its clock steps run sgemm or alu. Every clock in MHz is a multiple of 15 at or below 1995, as
// clock_for_fraction gives.
const std::vector<PresetCase> kPresetCases = {
    {"8.6", "rapid", "perf alu smem tensor gemma sgemm vram pcie"},
    {"8.6", "complet",
     "perf alu smem tensor gemm gemma sgemm vram pcie clk_gemm_1005 clk_gemm_1500 clk_gemm_1995" + kIsoTail86},
    {"8.6", "maxim",
     "perf alu smem tensor gemm gemma sgemm vram pcie"
     " clk_alu_795 clk_alu_1095 clk_alu_1395 clk_alu_1695 clk_alu_1995"
     " clk_tensor_795 clk_tensor_1095 clk_tensor_1395 clk_tensor_1695 clk_tensor_1995"
     " clk_gemm_795 clk_gemm_1095 clk_gemm_1395 clk_gemm_1695 clk_gemm_1995"
     " isolate_alu isolate_smem isolate_tensor isolate_gemm isolate_gemma isolate_sgemm"},
    {"8.6", "eroare",
     "perf" + rounds({"gemma", "sgemm", "gemm", "tensor"}) +
         " isolate_gemma isolate_gemm isolate_sgemm isolate_tensor"},
    {"8.6", "harta", "map"},
    {"7.5", "rapid", "perf alu smem tensor gemm sgemm vram pcie"},
    {"7.5", "complet",
     "perf alu smem tensor gemm sgemm vram pcie clk_gemm_1005 clk_gemm_1500 clk_gemm_1995"
     " isolate_alu isolate_smem isolate_tensor isolate_gemm isolate_sgemm"},
    {"7.5", "maxim",
     "perf alu smem tensor gemm sgemm vram pcie"
     " clk_alu_795 clk_alu_1095 clk_alu_1395 clk_alu_1695 clk_alu_1995"
     " clk_tensor_795 clk_tensor_1095 clk_tensor_1395 clk_tensor_1695 clk_tensor_1995"
     " clk_gemm_795 clk_gemm_1095 clk_gemm_1395 clk_gemm_1695 clk_gemm_1995"
     " isolate_alu isolate_smem isolate_tensor isolate_gemm isolate_sgemm"},
    {"7.5", "eroare",
     "perf" + rounds({"gemm", "sgemm", "gemm", "tensor"}) + " isolate_gemm isolate_sgemm isolate_tensor"},
    {"6.1", "rapid", "perf alu smem sgemm vram pcie"},
    // Without tensor cores neither FP16 isolation runs.
    {"6.1", "complet",
     "perf alu smem sgemm vram pcie clk_sgemm_1005 clk_sgemm_1500 clk_sgemm_1995"
     " isolate_alu isolate_smem isolate_sgemm"},
    {"6.1", "maxim",
     "perf alu smem sgemm vram pcie clk_alu_795 clk_alu_1095 clk_alu_1395 clk_alu_1695 clk_alu_1995"
     " isolate_alu isolate_smem isolate_sgemm"},
    {"6.1", "eroare", "perf" + rounds({"sgemm", "sgemm", "sgemm", "sgemm"}) + " isolate_sgemm"},
    {"6.1", "harta", "map"},
};

// With clocks the plan must match the row exactly. Without a clock lock, or with an unknown
// maximum clock, it must equal the same ids with only the clk_ steps removed, so no other step
// depends on clocks.
TEST(CatalogPresets, StepIdsPerComputeCapabilityWithAndWithoutClocks) {
  for (const PresetCase& c : kPresetCases) {
    SCOPED_TRACE(std::string(c.cc) + " " + c.preset);
    EXPECT_EQ(ids(build_preset_plan(gpu_inputs(c.cc, true), preset(c.preset))), c.expected);
    const std::string unlocked = without_clock_steps(c.expected);
    // No clock-lock method, or no known maximum clock: only the clock steps go.
    EXPECT_EQ(ids(build_preset_plan(gpu_inputs(c.cc, false), preset(c.preset))), unlocked);
    // A max_clock of -1 stands for an unknown maximum while the lock is still possible.
    EXPECT_EQ(ids(build_preset_plan(gpu_inputs(c.cc, true, 82, 24576, -1), preset(c.preset))), unlocked);
  }
}

TEST(CatalogPresets, CountsMatchThePublishedTotals) {
  struct Count {
    const char* cc;
    bool clocks;
    const char* preset;
    size_t n;
  };
  // The totals follow from the tables. 8.6 complet has 17 steps with clocks and 14 without, the
  // difference being the three clk_gemm steps. maxim has 30 and 15, differing by fifteen clock
  // steps. eroare is perf plus 24 rounds plus 4 isolations, which makes 29. 7.5 has three
  // isolations and 28 steps; 6.1 has one and 26. The preset "lista" builds no steps.
  const Count counts[] = {{"8.6", true, "rapid", 8},    {"6.1", true, "rapid", 6},   {"8.6", true, "complet", 17},
                          {"8.6", false, "complet", 14}, {"6.1", true, "complet", 12}, {"8.6", true, "maxim", 30},
                          {"8.6", false, "maxim", 15},  {"8.6", true, "eroare", 29},  {"7.5", true, "eroare", 28},
                          {"6.1", true, "eroare", 26},  {"8.6", true, "harta", 1},    {"8.6", true, "lista", 0}};
  for (const Count& c : counts) {
    EXPECT_EQ(build_preset_plan(gpu_inputs(c.cc, c.clocks), preset(c.preset)).size(), c.n) << c.cc << " " << c.preset;
  }
}

// An unknown compute capability and newer majors (more than one digit too)
// get everything a compute capability 8 GPU gets.
TEST(CatalogPresets, EmptyAndNewerComputeCapabilitiesBehaveLikeEight) {
  // An empty compute capability and majors 9, 10 and 12 must give the same plans and the same
  // group list as 8.6.
  for (const char* cc : {"", "12.0", "10.0", "9.0"}) {
    for (const char* name : {"rapid", "complet", "maxim", "eroare", "harta"}) {
      SCOPED_TRACE(std::string(cc) + " " + name);
      expect_same_plan(build_preset_plan(gpu_inputs(cc, true), preset(name)),
                       build_preset_plan(gpu_inputs("8.6", true), preset(name)));
    }
    EXPECT_EQ(group_ids(build_catalog(gpu_inputs(cc, true))), group_ids(build_catalog(gpu_inputs("8.6", true))));
  }
  EXPECT_EQ(cc_major("10.0"), 10);
  // cc_major gives 0 when the text does not start with a digit.
  EXPECT_EQ(cc_major("x.5"), 0);
  // A major too large for an int is capped at 1000000, not wrapped.
  EXPECT_EQ(cc_major("99999999999999999999.0"), 1000000);
}

TEST(CatalogPresets, StepFieldsOfEachBuilder) {
  const std::vector<Step> complet = build_preset_plan(gpu_inputs("8.6", true), Preset::kComplet);
  const std::vector<Step> eroare = build_preset_plan(gpu_inputs("8.6", true), Preset::kEroare);
  // The estimates are worked from the defaults. vram is 40 passes at 1.8 s plus 5. Isolation is
  // seconds per core times 82 cores times 1.05, plus 6. A clock step is 40 s plus 6, which gives
  // 46. alu is 60 plus 4, and a hunt round is 300 plus 4.
  const std::vector<Step> expected = {
      {"perf", "Performanță", StepGroup::kPerf, {"--test", "perf"}, 8, 0},
      {"alu", "Nuclee: calcule mixte", StepGroup::kCores, {"--test", "alu", "--seconds", "60"}, 64, 0},
      {"vram", "VRAM (40 de treceri)", StepGroup::kVram, {"--test", "vram", "--passes", "40"}, 40 * 1.8 + 5, 0},
      {"pcie", "PCIe", StepGroup::kPcie, {"--test", "pcie", "--passes", "5"}, 12, 0},
      {"clk_gemm_1005", "gemm @ 1005 MHz", StepGroup::kClock, {"--test", "gemm", "--seconds", "40"}, 46, 1005},
      {"isolate_alu", "Fiecare nucleu: calcule", StepGroup::kIsolate, {"--test", "isolate_alu", "--seconds", "0.6"},
       0.6 * 82 * 1.05 + 6, 0},
      {"isolate_sgemm", "Fiecare nucleu: matrici FP32", StepGroup::kIsolate, {"--test", "isolate_sgemm", "--seconds", "0.8"},
       0.8 * 82 * 1.05 + 6, 0},
      {"hunt_gemma_1", "Antrenare AI: matrici FP16, copiere asincronă (ca cuBLAS) · runda 1", StepGroup::kHunt,
       {"--test", "gemma", "--seconds", "300"}, 304, 0},
      {"hunt_tensor_24", "Tensor cores · runda 24", StepGroup::kHunt, {"--test", "tensor", "--seconds", "300"}, 304, 0},
  };
  // Both plans are joined so that each wanted step can be found in either one; the first step with
  // a matching id is the one checked.
  std::vector<Step> all = complet;
  all.insert(all.end(), eroare.begin(), eroare.end());
  for (const Step& want : expected) {
    bool found = false;
    for (const Step& s : all) {
      if (s.id != want.id) continue;
      found = true;
      EXPECT_EQ(s.label, want.label);
      EXPECT_EQ(s.group, want.group);
      EXPECT_EQ(s.args, want.args);
      EXPECT_DOUBLE_EQ(s.est_s, want.est_s);
      EXPECT_EQ(s.clock, want.clock);
      break;
    }
    // A missing id fails here instead of being skipped quietly.
    EXPECT_TRUE(found) << want.id;
  }
  // harta is a single step with no args, estimated at 82 cores * 1.2 + 5 = 103.4 s.
  const Step map = build_preset_plan(gpu_inputs("8.6", true), Preset::kHarta)[0];
  EXPECT_EQ(map.label, "Harta nucleelor (o eroare provocată pe fiecare nucleu)");
  EXPECT_TRUE(map.args.empty());
  EXPECT_DOUBLE_EQ(map.est_s, 82 * 1.2 + 5);
}

// Index r in the eroare plan is round r, because index 0 is perf. Round 1 is gemma on 8.6 and gemm
// on 7.5, and each label names the test it runs.
TEST(CatalogPresets, HuntRoundLabelsNameTheirTest) {
  struct Round {
    const char* cc;
    int r;
    const char* id;
    const char* label;
  };
  const Round rounds_[] = {
      {"8.6", 1, "hunt_gemma_1", "Antrenare AI: matrici FP16, copiere asincronă (ca cuBLAS) · runda 1"},
      {"8.6", 2, "hunt_sgemm_2", "Antrenare AI: matrici FP32 · runda 2"},
      {"8.6", 3, "hunt_gemm_3", "Antrenare AI: matrici FP16 (tensor) · runda 3"},
      {"8.6", 4, "hunt_tensor_4", "Tensor cores · runda 4"},
      {"7.5", 1, "hunt_gemm_1", "Antrenare AI: matrici FP16 (tensor) · runda 1"},
      {"6.1", 3, "hunt_sgemm_3", "Antrenare AI: matrici FP32 · runda 3"},
  };
  for (const Round& r : rounds_) {
    const Step s = build_preset_plan(gpu_inputs(r.cc, true), Preset::kEroare)[r.r];
    EXPECT_EQ(s.id, r.id);
    EXPECT_EQ(s.label, r.label);
  }
}

TEST(CatalogValues, ClockRounding) {
  struct Case {
    double max_clock, fraction;
    int mhz;
  };
  const Case cases[] = {{1995, 0.5, 1005},  // 997.5 -> 66.5 steps of 15, rounded away from zero
                        {1995, 0.75, 1500}, {1995, 1.0, 1995}, {1995, 0.4, 795}, {1995, 0.85, 1695},
                        {1000, 0.4, 405},   {7, 1.0, 0},       {7.5, 1.0, 15}};
  for (const Case& c : cases) EXPECT_EQ(clock_for_fraction(c.max_clock, c.fraction), c.mhz) << c.max_clock;
}

// format_seconds prints the shortest text: whole values have no decimal point, and 0.05 keeps only
// its significant digits.
TEST(CatalogValues, SecondsUseShortestForm) {
  const std::pair<double, const char*> cases[] = {{40, "40"}, {0.6, "0.6"}, {0.8, "0.8"}, {1.5, "1.5"},
                                                  {2, "2"},   {0.4, "0.4"}, {300, "300"}, {0.05, "0.05"}};
  for (const auto& [v, text] : cases) EXPECT_EQ(format_seconds(v), text);
}

TEST(CatalogValues, VramPassEstimates) {
  // 24576 MB gives 1.8 s per pass, 12288 gives 1.05 and 49152 gives 3.3, so the time grows with
  // the VRAM size. 0 MB is treated like 24576.
  const std::pair<uint64_t, double> cases[] = {{0, 1.8}, {24576, 1.8}, {12288, 1.05}, {49152, 3.3}};
  for (const auto& [mb, pass] : cases) {
    PlanInputs in = gpu_inputs("8.6", true, 82, mb);
    EXPECT_DOUBLE_EQ(plan_values(in).vram_pass_s, pass) << mb;
    // Index 6 of the 8.6 rapid plan is vram (perf alu smem tensor gemma sgemm vram), which runs 5
    // passes, so its estimate is 5 * pass + 5.
    EXPECT_DOUBLE_EQ(build_preset_plan(in, Preset::kRapid)[6].est_s, 5 * pass + 5) << mb;
  }
}

TEST(CatalogValues, RamPassAndThreadEstimates) {
  struct Case {
    int64_t avail;
    double pass;
    double ready;  // backing the memory, once per step
  };
  // 10 GiB available: G = 7, R = (7/25 + 7/60) * 6 + 2, backed in G / 4.
  const Case cases[] = {{-1, 30, 0}, {0, 30, 0}, {10LL << 30, (7.0 / 25 + 7.0 / 60) * 6 + 2, 7.0 / 4}};
  for (const Case& c : cases) {
    PlanInputs in = gpu_inputs("8.6", true);
    in.avail_bytes = c.avail;
    for (const CatalogGroup& g : build_catalog(in)) {
      if (g.id == "r_quick") {
        // r_quick runs 2 passes and r_full runs 10, and each adds the backing time once plus 5 s.
        EXPECT_DOUBLE_EQ(g.steps[0].est_s, 2 * c.pass + c.ready + 5);
      }
      if (g.id == "r_full") {
        EXPECT_DOUBLE_EQ(g.steps[0].est_s, 10 * c.pass + c.ready + 5);
      }
    }
  }
  // Zero hardware threads count as one. Each c_single step takes n * 4.2 + 8 s, so 16 threads give
  // 75.2 s, and the c_stress description names the thread count.
  for (unsigned threads : {0u, 1u, 16u}) {
    PlanInputs in = gpu_inputs("8.6", true);
    in.hw_threads = threads;
    const unsigned n = threads ? threads : 1;
    for (const CatalogGroup& g : build_catalog(in)) {
      if (g.id == "c_single") {
        for (const Step& s : g.steps) EXPECT_DOUBLE_EQ(s.est_s, n * 4.2 + 8);
      }
      if (g.id == "c_stress") {
        EXPECT_NE(g.desc.find("Toate cele " + std::to_string(n) + " fire "), std::string::npos);
      }
    }
  }
}

TEST(CatalogValues, ZeroMultiprocessorsCountAsOne) {
  PlanInputs in = gpu_inputs("8.6", true, 0);
  // Zero multiprocessors count as one, so harta takes 1 * 1.2 + 5 = 6.2 s.
  EXPECT_DOUBLE_EQ(build_preset_plan(in, Preset::kHarta)[0].est_s, 6.2);
  const std::vector<Step> complet = build_preset_plan(in, Preset::kComplet);
  // Index 12 is the first step after the 9 base steps and the three clk_gemm steps.
  EXPECT_EQ(complet[12].id, "isolate_alu");
  EXPECT_DOUBLE_EQ(complet[12].est_s, 0.6 * 1.05 + 6);
  for (const CatalogGroup& g : build_catalog(in)) {
    if (g.id != "g_iso") continue;
    EXPECT_EQ(g.desc,
              "Fiecare din cele 1 nuclee lucrează singur, pe rând, și e verificat. Dacă unul greșește sau "
              "blochează placa, îl numește.");
    // The first g_iso step uses 0.8 s per core, so with one core it takes 0.84 + 6 s.
    EXPECT_DOUBLE_EQ(g.steps[0].est_s, 0.8 * 1.05 + 6);
  }
}

struct CatalogCase {
  const char* cc;
  bool clocks;
  const char* groups;
  // tot is the plan catalog_plan builds in its true mode with an empty selection.
  const char* tot;  // step ids of the plan "tot"
};

const CatalogCase kCatalogCases[] = {
    {"8.6", true,
     "g_perf g_cuda g_cache g_tensor g_vram g_pcie g_clock g_artefacte g_iso ai_cublas ai_fp16 ai_fp32 ai_hunt "
     "ai_cpu c_stress c_single r_quick r_full d_0 d_1",
     "perf alu smem tensor vram pcie clk_gemma_1005 clk_gemma_1500 clk_gemma_1995 tex isolate_alu isolate_smem "
     "isolate_tensor isolate_gemma isolate_tex gemma gemm sgemm cpu_gemm cpu_mix cpu_single_mix cpu_single_gemm "
     "ram2 ram10 disk0 disk1"},
    {"8.6", false,
     "g_perf g_cuda g_cache g_tensor g_vram g_pcie g_artefacte g_iso ai_cublas ai_fp16 ai_fp32 ai_hunt ai_cpu "
     "c_stress c_single r_quick r_full d_0 d_1",
     "perf alu smem tensor vram pcie tex isolate_alu isolate_smem isolate_tensor isolate_gemma isolate_tex gemma "
     "gemm sgemm cpu_gemm cpu_mix cpu_single_mix cpu_single_gemm ram2 ram10 disk0 disk1"},
    {"7.5", true,
     "g_perf g_cuda g_cache g_tensor g_vram g_pcie g_clock g_artefacte g_iso ai_fp16 ai_fp32 ai_hunt ai_cpu "
     "c_stress c_single r_quick r_full d_0 d_1",
     "perf alu smem tensor vram pcie clk_alu_1005 clk_alu_1500 clk_alu_1995 tex isolate_alu isolate_smem "
     "isolate_tensor isolate_tex gemm sgemm cpu_gemm cpu_mix cpu_single_mix cpu_single_gemm ram2 ram10 disk0 "
     "disk1"},
    {"6.1", true,
     "g_perf g_cuda g_cache g_vram g_pcie g_clock g_artefacte g_iso ai_fp32 ai_hunt ai_cpu c_stress c_single "
     "r_quick r_full d_0 d_1",
     "perf alu smem vram pcie clk_alu_1005 clk_alu_1500 clk_alu_1995 tex isolate_alu isolate_smem isolate_tex "
     "sgemm cpu_gemm cpu_mix cpu_single_mix cpu_single_gemm ram2 ram10 disk0 disk1"},
};

// Each case checks four things: g.gpu is set exactly for the "gpu" and "ai" categories, no group
// is empty, the ai_hunt group is the eroare plan without its leading perf step, and the id lists
// match the table.
TEST(CatalogGroups, GroupsAndTotPlanPerComputeCapability) {
  for (const CatalogCase& c : kCatalogCases) {
    SCOPED_TRACE(std::string(c.cc) + (c.clocks ? " clocks" : " no clocks"));
    const PlanInputs in = gpu_inputs(c.cc, c.clocks);
    const std::vector<CatalogGroup> cat = build_catalog(in);
    EXPECT_EQ(group_ids(cat), c.groups);
    EXPECT_EQ(ids(catalog_plan(cat, true, "")), c.tot);
    for (const CatalogGroup& g : cat) {
      EXPECT_EQ(g.gpu, g.cat == "gpu" || g.cat == "ai") << g.id;
      EXPECT_FALSE(g.steps.empty()) << g.id;
      if (g.id == "ai_hunt") {
        std::vector<Step> eroare = build_preset_plan(in, Preset::kEroare);
        eroare.erase(eroare.begin());
        expect_same_plan(g.steps, eroare);
      }
    }
  }
}

// g_clock holds three steps from 1005 to 1995 MHz, each running gemma for 40 s and estimated at 46
// s.
TEST(CatalogGroups, ClockGroupSteps) {
  for (const CatalogGroup& g : build_catalog(gpu_inputs("8.6", true))) {
    if (g.id != "g_clock") continue;
    ASSERT_EQ(g.steps.size(), 3u);
    const Step& s = g.steps[0];
    EXPECT_EQ(s.label, "Calcul greu @ 1005 MHz");
    EXPECT_EQ(s.group, StepGroup::kClock);
    EXPECT_EQ(s.args, (std::vector<std::string>{"--test", "gemma", "--seconds", "40"}));
    EXPECT_DOUBLE_EQ(s.est_s, 46);
    EXPECT_EQ(s.clock, 1005);
    EXPECT_EQ(g.steps[2].clock, 1995);
  }
}

TEST(CatalogGroups, WithoutGpuOnlyProcessorMemoryAndDiskGroups) {
  PlanInputs in;  // the "no GPU" description
  in.drives = gpu_inputs("8.6", true).drives;
  const std::vector<CatalogGroup> cat = build_catalog(in);
  // With no GPU, only the CPU, RAM and disk groups are built, and each of their steps has a group
  // that needs_no_gpu accepts.
  EXPECT_EQ(group_ids(cat), "ai_cpu c_stress c_single r_quick r_full d_0 d_1");
  for (const CatalogGroup& g : cat) {
    EXPECT_FALSE(g.gpu);
    for (const Step& s : g.steps) {
      EXPECT_TRUE(needs_no_gpu(s.group)) << s.id;
    }
  }
  // Naming GPU groups that are not in the catalog selects nothing.
  EXPECT_TRUE(catalog_plan(cat, false, "g_perf,g_cuda,ai_hunt").empty());
  in.drives.clear();
  // With no drives, no d_ groups are built.
  EXPECT_EQ(group_ids(build_catalog(in)), "ai_cpu c_stress c_single r_quick r_full");
}

TEST(CatalogGroups, DiskGroupsFollowProbeOrderAndUsbMarker) {
  PlanInputs in;
  // The first two drives carry a device and a size, the third has neither, and the fourth has a
  // size but an empty device.
  in.drives = {{"/", "/var/tmp", "Disc /", "vda", 275000000000ull},
               {"/media/a", "/media/a", "Disc /media/a (USB)", "sdb1", 7803000000ull},
               {"/mnt/b", "/mnt/b", "Disc /mnt/b (x (USB) y)"},
               {"/mnt/c", "/mnt/c", "Disc /mnt/c (usb)", "", 512000000ull}};
  struct Want {
    const char* gb;
    double est;
    const char* title;  // named by mount point and device, never "Disc: Disc"
  };
  // A size appears in decimal units: 275000000000 bytes is 275 GB, 7803000000 rounds to 8 GB, and
  // 512000000 is 512 MB. A case-sensitive "(USB)" anywhere in the label means a 1 GB cap and a 90
  // s estimate. The lowercase "(usb)" drive keeps 4 GB and 20 s, and the marker stays as plain
  // title text.
  const Want want[] = {{"4", 20, "Disc: / (vda, 275 GB)"},
                       {"1", 90, "Disc: /media/a (sdb1, 8 GB) (USB)"},
                       {"1", 90, "Disc: /mnt/b (x (USB) y)"},
                       {"4", 20, "Disc: /mnt/c (512 MB) (usb)"}};
  // Disk groups are collected in catalog order, which must follow drive order for index i to
  // match.
  std::vector<const CatalogGroup*> disks;
  const std::vector<CatalogGroup> cat = build_catalog(in);
  for (const CatalogGroup& g : cat) {
    if (g.cat == "disk") disks.push_back(&g);
  }
  ASSERT_EQ(disks.size(), 4u);
  for (size_t i = 0; i < disks.size(); ++i) {
    const CatalogGroup& g = *disks[i];
    const DiskInfo& d = in.drives[i];
    SCOPED_TRACE(d.label);
    EXPECT_EQ(g.id, "d_" + std::to_string(i));
    EXPECT_EQ(g.name, want[i].title);
    EXPECT_EQ(g.desc, std::string("Scrie un fișier temporar de ") + want[i].gb +
                          " GB, îl citește direct de pe disc, verifică fiecare octet, măsoară viteza și citirile "
                          "mici; fișierul e șters la final. Nu atinge datele tale.");
    ASSERT_EQ(g.steps.size(), 1u);
    const Step& s = g.steps[0];
    EXPECT_EQ(s.id, "disk" + std::to_string(i));
    EXPECT_EQ(s.label, want[i].title);
    EXPECT_EQ(s.group, StepGroup::kDisk);
    EXPECT_EQ(s.args, (std::vector<std::string>{"--test", "disk", "--path", d.folder, "--label", d.label, "--max-gb",
                                                want[i].gb}));
    EXPECT_DOUBLE_EQ(s.est_s, want[i].est);
  }
}

// The GPU and AI descriptions say what each test does, nothing about some
// other machine: no SM number, no crash, no memory size, for a 1 GB card.
TEST(CatalogGroups, GpuDescriptionsStateNoFactsOfAnotherMachine) {
  // The card has 6 SMs and 1024 MB, so a description carrying this machine's numbers would contain
  // "SM " or " GB".
  const std::vector<CatalogGroup> cat = build_catalog(gpu_inputs("8.6", true, 6, 1024));
  int gpu_groups = 0;
  for (const CatalogGroup& g : cat) {
    if (g.cat != "gpu" && g.cat != "ai") continue;
    ++gpu_groups;
    for (const char* stale : {"SM ", " GB", "crăpat", "crapă", "botului", "Aici "}) {
      EXPECT_EQ(g.desc.find(stale), std::string::npos) << g.id << ": " << g.desc;
    }
  }
  // 13 is the number of gpu and ai groups in the 8.6 catalog with clocks.
  EXPECT_EQ(gpu_groups, 13);
}

TEST(CatalogGroups, ListaAndTotSelection) {
  const std::vector<CatalogGroup> cat = build_catalog(gpu_inputs("8.6", true));
  struct Case {
    const char* tests;
    const char* ids;
  };
  // When its flag is false, catalog_plan takes a comma-separated list of group ids. Empty pieces
  // are skipped, duplicates count once, unknown ids are ignored, steps come out in catalog order,
  // and pieces are compared untrimmed.
  const Case cases[] = {
      {",,g_perf,,", "perf"},
      {"g_perf,g_perf", "perf"},
      {"", ""},
      {",", ""},
      {"c_stress,g_perf", "perf cpu_mix"},  // catalog order, not request order
      {"nope,r_quick", "ram2"},
      {" g_perf", ""},  // pieces are not trimmed
      {"d_1", "disk1"},
  };
  for (const Case& c : cases) EXPECT_EQ(ids(catalog_plan(cat, false, c.tests)), c.ids) << c.tests;

  const std::string hunt = ids(catalog_plan(cat, false, "ai_hunt"));
  EXPECT_EQ(hunt.rfind("hunt_gemma_1 hunt_sgemm_2", 0), 0u);
  // In tot mode the ai_hunt group adds no steps.
  EXPECT_EQ(ids(catalog_plan(cat, true, "ai_hunt")).find("hunt_"), std::string::npos);
}

TEST(CatalogJson, PresetsCatalogAndPlanBodies) {
  PlanInputs in;  // no GPU, unknown memory, one drive
  in.hw_threads = 4;
  in.drives = {{"/", "/var/tmp", "Disc /"}};
  // est_s is the sum of a group's steps. c_single has two steps of 4 * 4.2 + 8 = 24.8 s, which
  // makes 49.6. r_quick is 2 * 30 + 5 = 65 and r_full is 10 * 30 + 5 = 305.
  EXPECT_EQ(catalog_json(build_catalog(in)),
            "[{\"id\":\"ai_cpu\",\"cat\":\"cpu\",\"name\":\"Antrenare AI pe procesor: matrici (AVX)\","
            "\"desc\":\"Toate nucleele procesorului fac înmulțiri de matrici + GELU (AVX2/AVX-512), verificate "
            "între ele.\",\"est_s\":125,\"gpu\":false,\"steps\":1},"
            "{\"id\":\"c_stress\",\"cat\":\"cpu\",\"name\":\"Procesor: stres pe toate nucleele (găsește nucleele "
            "care greșesc)\",\"desc\":\"Toate cele 4 fire calculează aceleași lucruri (FP64, FP32, întregi, "
            "împărțiri); firul care dă alt rezultat e pe un nucleu defect.\",\"est_s\":185,\"gpu\":false,"
            "\"steps\":1},"
            "{\"id\":\"c_single\",\"cat\":\"cpu\",\"name\":\"Procesor: fiecare nucleu singur, la boost maxim\","
            "\"desc\":\"Fiecare fir lucrează singur, pe rând, la frecvența maximă de boost (unde cedează nucleele "
            "uzate sau instabile), cu calcule mixte și AVX.\",\"est_s\":49.6,\"gpu\":false,\"steps\":2},"
            "{\"id\":\"r_quick\",\"cat\":\"ram\",\"name\":\"RAM: 2 treceri\",\"desc\":\"Scrie și verifică ~70% "
            "din RAM-ul liber cu 6 modele de biți (ca memtest, fără repornire).\",\"est_s\":65,\"gpu\":false,"
            "\"steps\":1},"
            "{\"id\":\"r_full\",\"cat\":\"ram\",\"name\":\"RAM: 10 treceri (mai sigur)\",\"desc\":\"La fel, de "
            "10 ori: prinde și erorile rare de memorie.\",\"est_s\":305,\"gpu\":false,\"steps\":1},"
            "{\"id\":\"d_0\",\"cat\":\"disk\",\"name\":\"Disc: /\",\"desc\":\"Scrie un fișier temporar de "
            "4 GB, îl citește direct de pe disc, verifică fiecare octet, măsoară viteza și citirile mici; "
            "fișierul e șters la final. Nu atinge datele tale.\",\"est_s\":20,\"gpu\":false,\"steps\":1}]");

  // The presets are listed for the "no GPU" description too (S = 1, P = 1.8,
  // tensor and async, no clocks): rapid = 8 + 24 + 19 + 34 + 34 + 24 + 14 + 8.
  EXPECT_EQ(presets_json(in),
            "[{\"id\":\"rapid\",\"est_s\":165,\"steps\":8},{\"id\":\"complet\",\"est_s\":769.99,\"steps\":14},"
            "{\"id\":\"maxim\",\"est_s\":3443.22,\"steps\":15},{\"id\":\"eroare\",\"est_s\":7336.4,\"steps\":29}]");

  std::vector<Step> plan;
  // The quote and the backslash must come out escaped, while ș passes through as is. The args are
  // not written, and an estimate of 1.005 appears as 1.
  add_step(plan, "x\"y", "Disc \\ ș", StepGroup::kDisk, {}, 1.005, 3);
  EXPECT_EQ(plan_json(plan), "[{\"id\":\"x\\\"y\",\"label\":\"Disc \\\\ ș\",\"group\":\"disk\",\"est_s\":1,"
                             "\"clock\":3}]");
  // An empty plan gives an empty JSON array.
  EXPECT_EQ(plan_json({}), "[]");
}

}  // namespace

}  // namespace orvel::tester
