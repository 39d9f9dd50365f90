/*
 * Builds the lists of test steps the tester runs and the groups it offers, all from one
 * PlanInputs. plan_values first derives the numbers every plan needs: the multiprocessor count,
 * tensor and async support from the compute capability, and per-pass VRAM and RAM times. The
 * preset builders and build_catalog then assemble Step values. Each Step carries command-line args
 * such as --test and --seconds, an estimate in seconds and a locked clock in MHz, or 0.
 * catalog_plan picks the steps of chosen groups out of a built catalog, and the *_json functions
 * write plans, presets and the catalog as JSON arrays.
 */
#include "tester/plan/catalog.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>
#include <utility>

#include "common/base/enum_text.h"
#include "common/base/num_parse.h"
#include "common/json/json_writer.h"

namespace orvel::tester {

namespace {

// Text forms read by to_text and parse_preset; each preset appears once.
constexpr EnumText<Preset> kPresetTexts[] = {
    {Preset::kRapid, "rapid"},   {Preset::kComplet, "complet"}, {Preset::kMaxim, "maxim"}, {Preset::kEroare, "eroare"},
    {Preset::kHarta, "harta"},   {Preset::kLista, "lista"},     {Preset::kTot, "tot"},
};
// The presets the information body offers, in its order.
constexpr Preset kOfferedPresets[] = {Preset::kRapid, Preset::kComplet, Preset::kMaxim, Preset::kEroare};

std::string num(long long v) { return std::to_string(v); }

// Titles of the steps that run one test on every multiprocessor at once.
const char* cores_label(const std::string& test) {
  // Any test name not listed falls through to the FP32 title, so an unlisted test would be shown
  // with it.
  if (test == "alu") return "Nuclee: calcule mixte";
  if (test == "smem") return "Nuclee: memorie internă";
  if (test == "tensor") return "Tensor cores";
  if (test == "gemm") return "Calcule complexe: matrici FP16 (ca la antrenare AI)";
  if (test == "gemma") return "Calcule complexe: matrici FP16 asincron (ca cuBLAS)";
  return "Calcule complexe: matrici FP32";  // sgemm
}

// Same fallback as cores_label: unlisted tests get the FP32 title.
const char* isolate_label(const std::string& test) {
  if (test == "alu") return "Fiecare nucleu: calcule";
  if (test == "smem") return "Fiecare nucleu: memorie internă";
  if (test == "tensor") return "Fiecare nucleu: tensor";
  if (test == "gemm") return "Fiecare nucleu: matrici FP16";
  if (test == "gemma") return "Fiecare nucleu: matrici FP16 asincron";
  return "Fiecare nucleu: matrici FP32";  // sgemm
}

// Only the tests eroare rotates through have their own titles; any other name gets the FP32 one.
const char* hunt_text(const std::string& test) {
  if (test == "gemma") return "Antrenare AI: matrici FP16, copiere asincronă (ca cuBLAS)";
  if (test == "gemm") return "Antrenare AI: matrici FP16 (tensor)";
  if (test == "tensor") return "Tensor cores";
  return "Antrenare AI: matrici FP32";  // sgemm
}

// Preset steps that use the standard titles.
void cores(std::vector<Step>& plan, const std::string& test, double seconds) {
  plan.push_back(cores_step(test, seconds, cores_label(test)));
}
void isolate(std::vector<Step>& plan, const PlanValues& v, const std::string& test, double seconds) {
  plan.push_back(isolate_step(v.sms, test, seconds, isolate_label(test)));
}

// The performance measurement, with a fixed 8 s estimate and no locked clock.
Step perf_step() {
  return Step{"perf", "Performanță", StepGroup::kPerf, {"--test", "perf"}, 8, 0};
}

Step vram_step(const PlanValues& v, int passes) {
  // Any passes other than 5 or 40 get the 200-pass label. The estimate is passes × vram_pass_s +
  // 5, so 40 passes at 1.8 s each (24576 MB of VRAM) give 77 s.
  const char* label = passes == 5    ? "VRAM (5 treceri)"
                      : passes == 40 ? "VRAM (40 de treceri)"
                                     : "VRAM (200 de treceri)";
  return Step{"vram", label, StepGroup::kVram, {"--test", "vram", "--passes", num(passes)}, passes * v.vram_pass_s + 5, 0};
}

Step pcie_step(int passes) {
  // Fixed estimates: 8 s for 3 passes, 12 s for 5 and 25 s for any other count (10 in maxim).
  const double est = passes == 3 ? 8 : passes == 5 ? 12 : 25;
  return Step{"pcie", "PCIe", StepGroup::kPcie, {"--test", "pcie", "--passes", num(passes)}, est, 0};
}

Step map_step(const PlanValues& v) {
  // Has no args. Its estimate grows with the multiprocessor count: 80 of them give 80 × 1.2 + 5 =
  // 101 s.
  return Step{"map", "Harta nucleelor (o eroare provocată pe fiecare nucleu)", StepGroup::kMap, {}, v.sms * 1.2 + 5, 0};
}

// The short preset runs every test on all multiprocessors briefly, plus 5 VRAM and 3 PCIe passes.
// It has a single FP16 matrix step, asynchronous when the card allows it.
std::vector<Step> rapid(const PlanValues& v) {
  std::vector<Step> plan;
  plan.push_back(perf_step());
  cores(plan, "alu", 20);
  cores(plan, "smem", 15);
  if (v.tensor) {
    cores(plan, "tensor", 30);
    cores(plan, v.async ? "gemma" : "gemm", 30);
  }
  cores(plan, "sgemm", 20);
  plan.push_back(vram_step(v, 5));
  plan.push_back(pcie_step(3));
  return plan;
}

std::vector<Step> complet(const PlanValues& v) {
  std::vector<Step> plan;
  plan.push_back(perf_step());
  cores(plan, "alu", 60);
  cores(plan, "smem", 45);
  if (v.tensor) {
    cores(plan, "tensor", 120);
    cores(plan, "gemm", 120);
  }
  // Since async implies tensor in plan_values, an async card runs both gemm and gemma here, where
  // rapid runs only one of them.
  if (v.async) cores(plan, "gemma", 180);
  cores(plan, "sgemm", 90);
  plan.push_back(vram_step(v, 40));
  plan.push_back(pcie_step(5));
  // Clock steps appear only when v.clocks is set; they use gemm on tensor cards and sgemm
  // otherwise.
  add_clock_steps(plan, v, v.tensor ? "gemm" : "sgemm", 40, {0.5, 0.75, 1.0});
  isolate(plan, v, "alu", 0.6);
  isolate(plan, v, "smem", 0.4);
  // The FP16 kernels need tensor cores, so the asynchronous-or-not choice
  // only exists under them.
  if (v.tensor) {
    isolate(plan, v, "tensor", 1);
    isolate(plan, v, v.async ? "gemma" : "gemm", 1);
  }
  isolate(plan, v, "sgemm", 0.8);
  return plan;
}

// Like complet with longer times, 200 VRAM and 10 PCIe passes. It adds clock sweeps at five
// fractions for alu and, on tensor cards, for tensor and gemm.
std::vector<Step> maxim(const PlanValues& v) {
  std::vector<Step> plan;
  plan.push_back(perf_step());
  cores(plan, "alu", 240);
  cores(plan, "smem", 180);
  if (v.tensor) {
    cores(plan, "tensor", 600);
    cores(plan, "gemm", 600);
  }
  if (v.async) cores(plan, "gemma", 900);
  cores(plan, "sgemm", 450);
  plan.push_back(vram_step(v, 200));
  plan.push_back(pcie_step(10));
  const std::vector<double> fractions = {0.4, 0.55, 0.7, 0.85, 1.0};
  add_clock_steps(plan, v, "alu", 60, fractions);
  if (v.tensor) {
    add_clock_steps(plan, v, "tensor", 90, fractions);
    add_clock_steps(plan, v, "gemm", 90, fractions);
  }
  isolate(plan, v, "alu", 2);
  isolate(plan, v, "smem", 1.5);
  if (v.tensor) {
    isolate(plan, v, "tensor", 3);
    isolate(plan, v, "gemm", 3);
  }
  if (v.async) isolate(plan, v, "gemma", 3);
  isolate(plan, v, "sgemm", 2);
  return plan;
}

// Long training-like rounds until the first error, then the per-multiprocessor
// tests that name the faulty one (the runner skips the remaining rounds).
std::vector<Step> eroare(const PlanValues& v) {
  std::vector<Step> plan;
  plan.push_back(perf_step());
  // 24 rounds of 304 s each add up to 7296 s, about two hours.
  for (int r = 1; r <= 24; ++r) {
    std::string test = "sgemm";
    if (v.tensor) {
      // On tensor cards the test rotates every four rounds: round 1 gemma (gemm without async), 2
      // sgemm, 3 gemm, 4 tensor, and round 5 starts over. Other cards run sgemm in every round.
      switch ((r - 1) % 4) {
        case 0: test = v.async ? "gemma" : "gemm"; break;
        case 1: test = "sgemm"; break;
        case 2: test = "gemm"; break;
        default: test = "tensor"; break;
      }
    }
    std::string label = std::string(hunt_text(test)) + " · runda " + num(r);
    // The round number keeps ids distinct when a test repeats, e.g. hunt_gemm_1 and hunt_gemm_3
    // without async.
    std::string id = "hunt_" + test + "_" + num(r);
    // Each round asks for 300 s; its estimate adds 4 s to that.
    add_step(plan, std::move(id), std::move(label), StepGroup::kHunt, {"--test", test, "--seconds", "300"}, 304, 0);
  }
  // After the rounds come the per-multiprocessor tests: gemma first when async, then gemm, sgemm
  // and tensor on tensor cards, or sgemm alone otherwise.
  if (v.async) isolate(plan, v, "gemma", 2);
  if (v.tensor) {
    isolate(plan, v, "gemm", 2);
    isolate(plan, v, "sgemm", 2);
    isolate(plan, v, "tensor", 2);
  } else {
    isolate(plan, v, "sgemm", 2);
  }
  return plan;
}

void add_group(std::vector<CatalogGroup>& out, const char* id, const char* cat, const char* name,
               std::string desc, std::vector<Step> steps) {
  const std::string c = cat;
  // The gpu flag is true exactly for the gpu and ai categories.
  out.push_back(CatalogGroup{id, c, name, std::move(desc), c == "gpu" || c == "ai", std::move(steps)});
}

// A drive counts as USB when its label contains "(USB)"; such drives get a smaller test file and a
// longer estimate.
bool is_usb(const DiskInfo& d) { return d.label.find("(USB)") != std::string::npos; }

// "1 GB" from 1e9 bytes on (rounded to whole GB), else whole MB.
std::string size_text(uint64_t bytes) {
  // Rounds to the nearest unit: 500107862016 bytes give "500 GB". 999600000 bytes are below the GB
  // threshold and give "1000 MB".
  if (bytes >= 1000000000ull) return num(static_cast<long long>((bytes + 500000000ull) / 1000000000ull)) + " GB";
  return num(static_cast<long long>((bytes + 500000ull) / 1000000ull)) + " MB";
}

double sum_est(const std::vector<Step>& steps) {
  double total = 0;
  for (const Step& s : steps) total += s.est_s;
  return total;
}

}  // namespace

// Reads the leading decimal digits of a capability such as "8.6", giving 8. An empty string, or
// one not starting with a digit, gives 0.
int cc_major(std::string_view cc) {
  long long major = 0;
  for (char c : cc) {
    if (c < '0' || c > '9') break;
    major = std::min<long long>(major * 10 + (c - '0'), 1000000);  // saturate long digit runs
  }
  return static_cast<int>(major);
}

PlanValues plan_values(const PlanInputs& in) {
  PlanValues v;
  // At least one multiprocessor, so estimates scaled by the count never drop to zero.
  v.sms = in.gpu.sms > 1 ? in.gpu.sms : 1;
  const int major = cc_major(in.gpu.cc);
  // An empty capability counts as having both features. Otherwise tensor needs major 7 or more and
  // async 8 or more, so async always implies tensor.
  v.tensor = in.gpu.cc.empty() || major > 6;
  v.async = in.gpu.cc.empty() || major > 7;
  v.max_clock = in.gpu.max_clock;
  // Clock steps need both permission to lock clocks and a known maximum clock.
  v.clocks = in.can_lock_clocks && in.gpu.max_clock > 0;
  // VRAM pass time grows linearly with size: 12288 MB give 0.75 + 0.3 = 1.05 s. An unknown size
  // uses 1.8 s, the value for 24576 MB.
  v.vram_pass_s = in.gpu.vram_mb != 0 ? static_cast<double>(in.gpu.vram_mb) / 24576 * 1.5 + 0.3 : 1.8;
  v.threads = in.hw_threads != 0 ? in.hw_threads : 1;
  // g is 70% of the available bytes in GiB, or 0 for a negative input. With 16 GiB available g is
  // 11.2, so ram_pass_s = (0.448 + 0.187) × 6 + 2 ≈ 5.8 s and ram_ready_s = 2.8 s. With g at 0, a
  // pass is taken as 30 s.
  const double g = in.avail_bytes >= 0 ? static_cast<double>(in.avail_bytes) * std::ldexp(1.0, -30) * 0.7 : 0;
  v.ram_pass_s = g > 0 ? (g / 25 + g / 60) * 6 + 2 : 30;
  // Its threads back the memory at 6-8 GiB/s on 8 idle cores, also with the
  // page cache full (3 GiB/s and more on busy ones); 4 GiB/s leaves room for
  // fewer cores.
  v.ram_ready_s = g > 0 ? g / 4 : 0;
  return v;
}

// Shortest text with at most 6 significant digits, like printf's %g: 0.6 gives "0.6" and 90 gives
// "90".
std::string format_seconds(double seconds) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, seconds, std::chars_format::general, 6);
  return std::string(buf, res.ptr);
}

int clock_for_fraction(double max_clock, double fraction) {
  // Rounds max_clock × fraction to the nearest multiple of 15 MHz. For 1905 × 0.5 = 952.5 that is
  // 63.5 steps, rounded to 64, giving 960 MHz.
  const double m = 15 * std::round(max_clock * fraction / 15);
  return static_cast<int>(clamp_to_ll(m, 0, 1000000, 0));
}

void add_step(std::vector<Step>& plan, std::string id, std::string label, StepGroup group,
              std::vector<std::string> args, double est_s, int clock) {
  plan.push_back(Step{std::move(id), std::move(label), group, std::move(args), est_s, clock});
}

Step cores_step(const std::string& test, double seconds, std::string label) {
  // The id is the test name itself; the estimate adds 4 s to the requested seconds.
  return Step{test, std::move(label), StepGroup::kCores, {"--test", test, "--seconds", format_seconds(seconds)},
              seconds + 4, 0};
}

Step isolate_step(int sms, const std::string& test, double seconds_per_sm, std::string label) {
  // The id is isolate_ plus the test, and --seconds is the time per multiprocessor. The estimate
  // is that time × count × 1.05 + 6, e.g. 0.6 s on 80 multiprocessors gives 56.4 s.
  const int s = sms > 1 ? sms : 1;
  const std::string name = "isolate_" + test;
  return Step{name, std::move(label), StepGroup::kIsolate, {"--test", name, "--seconds", format_seconds(seconds_per_sm)},
              seconds_per_sm * s * 1.05 + 6, 0};
}

void add_clock_steps(std::vector<Step>& plan, const PlanValues& v, const std::string& test, double seconds,
                     const std::vector<double>& fractions, const std::string& title) {
  // Adds nothing unless clocks can be locked, so callers call it without checking.
  if (!v.clocks) return;
  for (double f : fractions) {
    const int m = clock_for_fraction(v.max_clock, f);
    // Each step runs at one fixed clock m, kept in its clock field and named in its id and label;
    // max_clock 1980 at 0.5 gives clk_alu_990.
    add_step(plan, "clk_" + test + "_" + num(m), (title.empty() ? test : title) + " @ " + num(m) + " MHz",
             StepGroup::kClock,
             {"--test", test, "--seconds", format_seconds(seconds)}, seconds + 6, m);
  }
}

const char* to_text(Preset preset) { return enum_to_text(kPresetTexts, preset); }
std::optional<Preset> parse_preset(std::string_view text) { return enum_parse(kPresetTexts, text); }

std::vector<Step> build_preset_plan(const PlanInputs& in, Preset preset) {
  const PlanValues v = plan_values(in);
  switch (preset) {
    case Preset::kRapid: return rapid(v);
    case Preset::kComplet: return complet(v);
    case Preset::kMaxim: return maxim(v);
    case Preset::kEroare: return eroare(v);
    case Preset::kHarta: return {map_step(v)};
    // The lista and tot presets build no plan here and get an empty list.
    case Preset::kLista:
    case Preset::kTot: break;
  }
  return {};
}

// Drive "D:", device "X" and 500 GB give "Disc: D: (X, 500 GB)". When the label starts with "Disc
// " plus the drive, the rest of the label is appended, so the label "Disc D: (USB)" adds " (USB)".
std::string disk_title(const DiskInfo& d) {
  std::string title = "Disc: " + d.drive;
  std::string details = d.device;
  if (d.size_bytes > 0) details += (details.empty() ? "" : ", ") + size_text(d.size_bytes);
  if (!details.empty()) title += " (" + details + ")";
  const std::string plain = "Disc " + d.drive;
  if (d.label.compare(0, plain.size(), plain) == 0) title += d.label.substr(plain.size());
  return title;
}

std::vector<CatalogGroup> build_catalog(const PlanInputs& in) {
  const PlanValues v = plan_values(in);
  std::vector<CatalogGroup> out;
  // GPU and AI groups appear only when a card is present; CPU, RAM and disk groups always do.
  if (in.gpu_present) {
    add_group(out, "g_perf", "gpu", "Viteza plăcii video",
              "Măsoară puterea de calcul (TFLOPS FP32/FP64/INT32/tensor) și viteza memoriei video.",
              {perf_step()});
    add_group(out, "g_cuda", "gpu", "Nuclee CUDA: toate odată (găsește nucleele care greșesc)",
              "Testul CUDA de bază: toate nucleele (SM) calculează aceleași lucruri și se compară între ele; "
              "nucleul care dă alt rezultat e stricat.",
              {cores_step("alu", 90, "Nuclee CUDA: calcule mixte")});
    add_group(out, "g_cache", "gpu", "Nuclee CUDA: memoria internă (L1/cache)",
              "Scrie și verifică memoria rapidă din fiecare nucleu și cache-ul L2.",
              {cores_step("smem", 60, "Nuclee CUDA: memorie internă")});
    if (v.tensor) {
      add_group(out, "g_tensor", "gpu", "Tensor cores (unitățile pentru AI)",
                "Înmulțiri de matrici pe tensor cores, verificate între nuclee.",
                {cores_step("tensor", 120, "Tensor cores")});
    }
    add_group(out, "g_vram", "gpu", "Memoria plăcii video (VRAM), 40 de treceri",
              "Memoria de pe placa video (nu RAM-ul calculatorului): o scrie și o verifică toată cu modele "
              "diferite de biți, ca un memtest pentru placă.",
              {vram_step(v, 40)});
    add_group(out, "g_pcie", "gpu", "Conexiunea PCIe (slot / riser)",
              "Trimite date la placă și înapoi și verifică să nu se strice pe drum.", {pcie_step(5)});
    // The clock group is added only when clocks can be locked, since add_clock_steps would leave
    // it empty otherwise.
    if (v.clocks) {
      std::vector<Step> steps;
      add_clock_steps(steps, v, v.async ? "gemma" : "alu", 40, {0.5, 0.75, 1.0}, "Calcul greu");
      add_group(out, "g_clock", "gpu", "Stabilitate pe 3 frecvențe fixe",
                "Același calcul greu la 50%, 75% și 100% din frecvența maximă: arată dacă erorile țin de "
                "frecvență/tensiune.",
                std::move(steps));
    }
    add_group(out, "g_artefacte", "gpu", "Artefacte în imagine (unitățile de texturi)",
              "Citește texturi cu filtrare biliniară prin unitățile de texturi ale fiecărui nucleu și verifică "
              "pixelii între nuclee: defectele de aici apar în jocuri ca artefacte (pătrățele, linii, culori "
              "greșite).",
              {cores_step("tex", 60, "Artefacte: unități de texturi")});
    {
      std::vector<Step> steps;
      steps.push_back(isolate_step(v.sms, "alu", 0.8, "Fiecare nucleu: calcule"));
      steps.push_back(isolate_step(v.sms, "smem", 0.5, "Fiecare nucleu: memorie internă"));
      if (v.tensor) steps.push_back(isolate_step(v.sms, "tensor", 1, "Fiecare nucleu: tensor"));
      if (v.async) steps.push_back(isolate_step(v.sms, "gemma", 1, "Fiecare nucleu: matrici AI"));
      steps.push_back(isolate_step(v.sms, "tex", 0.5, "Fiecare nucleu: texturi (artefacte)"));
      add_group(out, "g_iso", "gpu", "Fiecare nucleu CUDA separat (spune exact care e stricat)",
                "Fiecare din cele " + num(v.sms) +
                    " nuclee lucrează singur, pe rând, și e verificat. Dacă unul greșește sau blochează placa, "
                    "îl numește.",
                std::move(steps));
    }
    if (v.async) {
      add_group(out, "ai_cublas", "ai", "Antrenare AI pe placă: matrici FP16 ca PyTorch/cuBLAS",
                "Calculul unei antrenări AI: matrici mari FP16 pe tensor cores, cu copiere asincronă din VRAM, "
                "verificate între nuclee.",
                {cores_step("gemma", 240, "Antrenare AI: FP16 asincron (ca cuBLAS)")});
    }
    if (v.tensor) {
      add_group(out, "ai_fp16", "ai", "Antrenare AI pe placă: matrici FP16 (tensor)",
                "Înmulțiri mari de matrici FP16 pe tensor cores + activare GELU, ca un strat de rețea.",
                {cores_step("gemm", 180, "Antrenare AI: FP16 tensor")});
    }
    add_group(out, "ai_fp32", "ai", "Antrenare AI pe placă: matrici FP32",
              "Înmulțiri mari de matrici FP32, ca într-un strat de rețea, verificate între nuclee.",
              {cores_step("sgemm", 180, "Antrenare AI: FP32")});
    // The hunt group is the eroare preset without its leading performance step.
    std::vector<Step> hunt = eroare(v);
    hunt.erase(hunt.begin());  // the performance step
    add_group(out, "ai_hunt", "ai", "Până la eroare: antrenare AI în buclă (max ~2 h)",
              "Rulează calcule de antrenare în runde de 5 minute până apare prima eroare, apoi testează fiecare "
              "nucleu ca să-l găsească pe cel vinovat.",
              std::move(hunt));
  }
  add_group(out, "ai_cpu", "cpu", "Antrenare AI pe procesor: matrici (AVX)",
            "Toate nucleele procesorului fac înmulțiri de matrici + GELU (AVX2/AVX-512), verificate între ele.",
            {Step{"cpu_gemm", "Procesor: matrici AI (AVX)", StepGroup::kCpu, {"--test", "cpu_gemm", "--seconds", "120"}, 125,
                  0}});
  add_group(out, "c_stress", "cpu", "Procesor: stres pe toate nucleele (găsește nucleele care greșesc)",
            "Toate cele " + num(v.threads) +
                " fire calculează aceleași lucruri (FP64, FP32, întregi, împărțiri); firul care dă alt rezultat "
                "e pe un nucleu defect.",
            {Step{"cpu_mix", "Procesor: stres toate nucleele", StepGroup::kCpu, {"--test", "cpu_mix", "--seconds", "180"}, 185,
                  0}});
  {
    // Both per-thread steps share one estimate: 16 threads give 16 × 4.2 + 8 = 75.2 s.
    const double est = v.threads * 4.2 + 8;
    add_group(out, "c_single", "cpu", "Procesor: fiecare nucleu singur, la boost maxim",
              "Fiecare fir lucrează singur, pe rând, la frecvența maximă de boost (unde cedează nucleele uzate "
              "sau instabile), cu calcule mixte și AVX.",
              {Step{"cpu_single_mix", "Fiecare nucleu: calcule mixte", StepGroup::kCpuIso,
                    {"--test", "cpu_single_mix", "--seconds", "4"}, est, 0},
               Step{"cpu_single_gemm", "Fiecare nucleu: AVX / matrici", StepGroup::kCpuIso,
                    {"--test", "cpu_single_gemm", "--seconds", "4"}, est, 0}});
  }
  // Each RAM step backs its memory once, whatever its passes.
  const double ram_once_s = v.ram_ready_s + 5;
  // With 16 GiB available, two passes at 5.8 s plus ram_once_s of 7.8 s give about 19.4 s.
  add_group(out, "r_quick", "ram", "RAM: 2 treceri",
            "Scrie și verifică ~70% din RAM-ul liber cu 6 modele de biți (ca memtest, fără repornire).",
            {Step{"ram2",
                  "RAM: 2 treceri",
                  StepGroup::kRam,
                  {"--test", "ram", "--passes", "2"},
                  2 * v.ram_pass_s + ram_once_s,
                  0}});
  add_group(out, "r_full", "ram", "RAM: 10 treceri (mai sigur)",
            "La fel, de 10 ori: prinde și erorile rare de memorie.",
            {Step{"ram10",
                  "RAM: 10 treceri",
                  StepGroup::kRam,
                  {"--test", "ram", "--passes", "10"},
                  10 * v.ram_pass_s + ram_once_s,
                  0}});
  // One group per drive. Its id is d_ plus the index and its step id is disk plus the index, both
  // from the drive's position in in.drives.
  for (size_t i = 0; i < in.drives.size(); ++i) {
    const DiskInfo& d = in.drives[i];
    const bool usb = is_usb(d);
    const std::string label = disk_title(d);
    std::vector<Step> steps;
    // USB drives get --max-gb 1 and a 90 s estimate; other drives get 4 GB and 20 s.
    add_step(steps, "disk" + num(static_cast<long long>(i)), label, StepGroup::kDisk,
             {"--test", "disk", "--path", d.folder, "--label", d.label, "--max-gb", usb ? "1" : "4"}, usb ? 90 : 20,
             0);
    // Built without add_group, whose id and name are C strings, because both are computed here;
    // gpu is false.
    out.push_back(CatalogGroup{
        "d_" + num(static_cast<long long>(i)), "disk", label,
        std::string("Scrie un fișier temporar de ") + (usb ? "1 GB" : "4 GB") +
            ", îl citește direct de pe disc, verifică fiecare octet, măsoară viteza și citirile mici; fișierul e "
            "șters la final. Nu atinge datele tale.",
        false, std::move(steps)});
  }
  return out;
}

// Reads a comma-separated list of group ids. Empty pieces are skipped, duplicates collapse in the
// set and unknown ids match nothing. Steps come out in catalog order, not list order, so
// "r_quick,g_perf" still runs g_perf first.
std::vector<Step> catalog_plan(const std::vector<CatalogGroup>& catalog, bool everything, std::string_view tests) {
  std::set<std::string_view> chosen;
  while (!everything) {
    const size_t comma = tests.find(',');
    const std::string_view piece = tests.substr(0, comma);
    if (!piece.empty()) chosen.insert(piece);
    if (comma == std::string_view::npos) break;
    tests.remove_prefix(comma + 1);
  }
  std::vector<Step> plan;
  for (const CatalogGroup& g : catalog) {
    // With everything set, every group except the two-hour ai_hunt is taken.
    const bool take = everything ? g.id != "ai_hunt" : chosen.count(g.id) != 0;
    if (take) plan.insert(plan.end(), g.steps.begin(), g.steps.end());
  }
  return plan;
}

std::string plan_json(const std::vector<Step>& plan) {
  JsonWriter w;
  w.begin_array();
  for (const Step& s : plan) {
    w.begin_object();
    w.kv("id", s.id).kv("label", s.label).kv("group", to_text(s.group)).kv("est_s", s.est_s).kv("clock", s.clock);
    w.end();
  }
  w.end();
  return w.take();
}

std::string presets_json(const PlanInputs& in) {
  JsonWriter w;
  w.begin_array();
  for (const Preset preset : kOfferedPresets) {
    // Each offered preset is built in full just to sum its estimates and count its steps.
    const std::vector<Step> plan = build_preset_plan(in, preset);
    w.begin_object();
    w.kv("id", to_text(preset)).kv("est_s", sum_est(plan)).kv("steps", plan.size());
    w.end();
  }
  w.end();
  return w.take();
}

std::string catalog_json(const std::vector<CatalogGroup>& catalog) {
  JsonWriter w;
  w.begin_array();
  for (const CatalogGroup& g : catalog) {
    w.begin_object();
    w.kv("id", g.id).kv("cat", g.cat).kv("name", g.name).kv("desc", g.desc);
    // steps is the number of steps, not the list itself.
    w.kv("est_s", sum_est(g.steps)).kv("gpu", g.gpu).kv("steps", g.steps.size());
    w.end();
  }
  w.end();
  return w.take();
}

}  // namespace orvel::tester
