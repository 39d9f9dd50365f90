// A simulated CUDA driver for the tests: a shared library with the soname
// libcuda.so.1 that exports the 25 entry points the worker binds, put in
// front of the system's driver through LD_LIBRARY_PATH. Device memory is host
// memory; kernels run as CPU emulations (emu.h) at the launch, and their
// errors surface at the next synchronisation and then stick, as on a real
// context.
//
// Environment (read by cuInit; only this library reads them):
//   ORVEL_SIM_CUDA  "key=value;key=value". Per device: "dev1.key=value".
//     Devices:  devices (1), name ("Sim GPU"), cc (8.6), sms (4), sm_ids
//               (0..sms-1; gaps allowed: "0,1,2,3,6,7"), clock_khz (1800000),
//               mem_clock_khz (7000000), bus_width (256), l2_bytes (4 MiB),
//               pci_bus (0x2b), pci_dev (0), mem_total_mb (2048),
//               mem_free_mb (1536), or mem_total_bytes / mem_free_bytes,
//               driver_version (12040), max_ptx (8.4), occupancy (2),
//               occ.<kernel>=N, attr_fail=<attr>,<attr> (those attributes
//               answer 1).
//     Failures: fail=<entry>:<code>[,...] (every call) or <entry>#<n>:<code>
//               (only the n-th call); hide=<kernel>,... (not found in any
//               module); ptx_reject=sm_70,... (module refused with 218);
//               alloc_fail_above_mb=N; alloc_fail_after=N (the N+1-th and
//               later allocations fail with 2).
//     Faults:   fault_sm=<SM id>, fault=corrupt|crash|hang|abort,
//               fault_when=always|isolated|after:N (isolated: launches with
//               only_sm equal to fault_sm; after:N: from the N+1-th launch
//               of a fault kernel), fault_kernels=og_alu,... (default: the
//               work-queue kernels); pcie=skip4k|flip (device-to-host copies
//               into pinned buffers lose their first 4 KiB / get one bit
//               flipped).
//     Behaviour: exec=emu|ptx (per device; ptx: kernels run on the PTX
//               interpreter, ptx_exec_*.h, instead of their CPU emulations;
//               a module it cannot decode is refused with 218),
//               launch_delay_ms=N (sleep in the synchronisation after a
//               launch), iters_cap=N (kernels run at most N inner
//               iterations), unterminated=1 (name and JIT log fill the whole
//               buffer without a NUL). Other keys are left to the emulations
//               and the interpreter (Launch::config).
//   ORVEL_SIM_LOG   a file that gets one line per call with its arguments,
//                   appended and flushed line by line.
//
// Test-only exports (the product never calls them): orvelsim_cuda_reset
// replaces the configuration and forgets all state; orvelsim_cuda_set_emulation
// installs a stand-in emulation for a kernel.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "tester/worker/cuda_abi.h"
#include "tests/sim/cuda/emu.h"
#include "tests/sim/cuda/kernel_table.h"
#include "tests/sim/cuda/ptx_exec_launch.h"
#include "tests/sim/cuda/ptx_parse.h"
#include "tests/sim/cuda/sim_config.h"

#define SIM_EXPORT extern "C" __attribute__((visibility("default")))

namespace simcuda {

// Module handles given out by cuModuleLoadDataEx are the addresses of these objects;
// State::modules owns them until a reset.
struct ModuleObj {
  PtxModule ptx;
  std::unique_ptr<ptx::ModuleProgram> program;  // decoded for the interpreter (exec=ptx)
};

// Function handles are the addresses of these objects. The module pointer stays valid because
// modules and functions are only ever cleared together, by orvelsim_cuda_reset.
struct FunctionObj {
  const ModuleObj* module = nullptr;
  const KernelSignature* signature = nullptr;
  // Overwritten with the entry's max_threads by cuModuleGetFunction; cuLaunchKernel refuses a
  // larger block_x with "too many resources".
  unsigned max_threads = 1024;
};

// All driver state lives here and every field is read or written only under mu; there is at most
// one context, so errors, allocations and handles are shared by every caller.
struct State {
  std::mutex mu;
  // Set by orvelsim_cuda_reset so that configure() uses config_override, even an empty one,
  // instead of the environment.
  bool have_config_override = false;
  std::string config_override;
  std::string log_override;
  bool initialised = false;
  // Filled by configure(), which cuInit runs only while initialised is false.
  Config cfg;
  FILE* log = nullptr;
  // Set by cuCtxCreate_v2; cuCtxDestroy_v2 leaves it set, and only a reset clears it.
  bool have_context = false;
  int context_device = 0;
  // Keyed by base address so that upper_bound finds the one allocation that can contain an
  // address.
  std::map<std::uint64_t, std::uint64_t> allocations;  // base -> bytes (device)
  std::uint64_t allocated_bytes = 0;
  // Counts allocation attempts that got past the argument checks, including refused ones; compared
  // with alloc_fail_after.
  std::uint64_t allocation_calls = 0;
  // Buffers from cuMemHostAlloc; cuMemcpyDtoH_v2 treats a destination inside one of them as pinned
  // when applying pcie faults.
  std::map<std::uint64_t, std::uint64_t> host_allocations;  // pinned host buffers
  std::vector<std::unique_ptr<ModuleObj>> modules;
  std::vector<std::unique_ptr<FunctionObj>> functions;
  std::map<std::uint64_t, Texture> textures;
  // Texture handles count up from 1 and are not reused before a reset.
  std::uint64_t next_texture = 1;
  int pending = 0;  // error of a launch not yet synchronised
  int sticky = 0;   // error that every later call returns
  // Set when an injected hang hits an SM; cuCtxSynchronize then never returns.
  bool hang = false;
  // Gates the launch_delay_ms sleep so that only a synchronisation following a launch waits.
  bool launched_since_sync = false;
  // Counts launches of fault kernels only, for fault_when=after:N.
  std::uint64_t fault_kernel_launches = 0;
  // Per-entry call counter behind "<entry>#<n>" injections; every call is counted, also those that
  // later fail.
  std::map<std::string, std::uint64_t> call_counts;
  // std::less<> lets find() take the kernel's const char* name without building a std::string.
  std::map<std::string, Emulation, std::less<>> stand_ins;
};

// Never destroyed: a worker ends with _exit while the library is loaded.
State& state() {
  static State* s = new State;
  return *s;
}

// Configuration of the context's device, or of device 0 before any context exists; a default
// DeviceConfig stands in when that index lies outside cfg.devices.
const DeviceConfig& device(const State& s) {
  static const DeviceConfig fallback;
  int d = s.have_context ? s.context_device : 0;
  return d >= 0 && d < static_cast<int>(s.cfg.devices.size()) ? s.cfg.devices[d] : fallback;
}

// The format attribute lets the compiler check each call's arguments against its printf format.
void log_line(State& s, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Does nothing without a log file. Flushing each line keeps the log complete when the process then
// aborts, hangs or ends with _exit.
void log_line(State& s, const char* fmt, ...) {
  if (s.log == nullptr) return;
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(s.log, fmt, ap);
  va_end(ap);
  std::fputc('\n', s.log);
  std::fflush(s.log);
}

// The common start of an entry point: the configured failure for this call,
// then "not initialised" before a successful cuInit.
std::optional<int> enter(State& s, const char* name, bool needs_init = true) {
  // The counter is bumped before anything else, so with fail=cuMemAlloc_v2#3:2 the third call
  // returns 2 while calls 1, 2 and 4 go on; a call value of 0 means every call. Injected codes
  // also win over the "not initialised" check.
  std::uint64_t n = ++s.call_counts[name];
  if (auto it = s.cfg.fail.find(name); it != s.cfg.fail.end()) {
    if (it->second.call == 0 || it->second.call == n) {
      log_line(s, "%s -> %d (injected)", name, it->second.code);
      return it->second.code;
    }
  }
  // cuInit and cuGetErrorString pass needs_init=false so they work before a successful cuInit.
  if (needs_init && !s.initialised) return cu::kErrorNotInitialized;
  return std::nullopt;
}

// Calls that need a healthy context report its pending or sticky error.
std::optional<int> context_error(State& s) {
  // The first context-checking call after a failed launch moves pending into sticky. For example a
  // launch that hits an illegal address still returns 0, the next cuCtxSynchronize returns 700,
  // and every later cuMemcpyDtoH_v2 or cuMemAlloc_v2 returns 700 too until a reset.
  if (s.pending != 0) {
    s.sticky = s.pending;
    s.pending = 0;
  }
  if (s.sticky != 0) return s.sticky;
  return std::nullopt;
}

// upper_bound yields the first base above addr, so its predecessor is the only candidate. The
// check is written as offsets to avoid overflowing addr + bytes: with a 0x100-byte allocation at
// 0x1000, addr 0x10F0 allows up to 0x10 bytes and 0x11 is refused. A zero-length range exactly at
// the end is accepted.
bool inside_allocation(const std::map<std::uint64_t, std::uint64_t>& table, std::uint64_t addr,
                       std::uint64_t bytes) {
  auto it = table.upper_bound(addr);
  if (it == table.begin()) return false;
  --it;
  std::uint64_t offset = addr - it->first;
  return offset <= it->second && bytes <= it->second - offset;
}

bool device_range(const State& s, std::uint64_t addr, std::uint64_t bytes) {
  return inside_allocation(s.allocations, addr, bytes);
}

// Normally truncates to size - 1 characters plus a NUL: size 4 and "Sim GPU" give "Sim". With
// unterminated=1 the buffer is filled by repeating the text with no NUL, giving "Sim " for the
// same input. Empty text always takes the terminated path.
void copy_text(const State& s, char* dst, std::size_t size, const std::string& text) {
  if (size == 0) return;
  if (s.cfg.unterminated && !text.empty()) {
    for (std::size_t i = 0; i < size; ++i) dst[i] = text[i % text.size()];
    return;
  }
  std::size_t n = std::min(size - 1, text.size());
  std::memcpy(dst, text.data(), n);
  dst[n] = '\0';
}

// Codes not listed yield nullptr, which cuGetErrorString reports as an invalid value.
const char* error_string(int code) {
  switch (code) {
    case 0: return "no error";
    case 1: return "invalid argument";
    case 2: return "out of memory";
    case 3: return "initialization error";
    case 100: return "no CUDA-capable device is detected";
    case 101: return "invalid device ordinal";
    case 201: return "invalid device context";
    case 209: return "no kernel image is available for execution on the device";
    case 218: return "a PTX JIT compilation failed";
    case 222: return "the provided PTX was compiled with an unsupported toolchain.";
    case 400: return "invalid resource handle";
    case 500: return "named symbol not found";
    case 700: return "an illegal memory access was encountered";
    case 701: return "too many resources requested for launch";
    case 716: return "misaligned address";
    case 719: return "unspecified launch failure";
    case 999: return "unknown error";
    default: return nullptr;
  }
}

// ---- launches -------------------------------------------------------------

class LaunchState {
 public:
  State& s;
  const KernelSignature& sig;
  // Only the x dimensions are kept because cuLaunchKernel refuses every other grid and block
  // shape.
  unsigned grid = 1, block = 1;
  // Every parameter widened to 64 bits in signature order; U32 values are zero-extended.
  std::vector<std::uint64_t> args;
  bool fault_active = false;  // the injected fault applies to this launch
  int error = 0;
  LaunchState(State& st, const KernelSignature& k) : s(st), sig(k) {}
};

const char* Launch::kernel() const { return state_.sig.name; }
unsigned Launch::grid() const { return state_.grid; }
unsigned Launch::block() const { return state_.block; }
// An index past the parameters reads as 0 instead of failing the launch.
std::uint64_t Launch::arg(std::size_t i) const {
  return i < state_.args.size() ? state_.args[i] : 0;
}
// The whole range must lie inside one device allocation; otherwise the launch records 700 and gets
// nullptr. On success the device address itself is the host pointer, since allocations are host
// mappings.
void* Launch::span(std::uint64_t addr, std::uint64_t bytes) {
  if (!device_range(state_.s, addr, bytes)) {
    fail(cu::kErrorIllegalAddress);
    return nullptr;
  }
  return reinterpret_cast<void*>(static_cast<std::uintptr_t>(addr));
}
// Unknown handles fail the launch with 700; find_texture below answers nullptr without failing.
const Texture* Launch::texture(std::uint64_t handle) {
  auto it = state_.s.textures.find(handle);
  if (it == state_.s.textures.end()) {
    fail(cu::kErrorIllegalAddress);
    return nullptr;
  }
  return &it->second;
}
const Texture* Launch::find_texture(std::uint64_t handle) const {
  auto it = state_.s.textures.find(handle);
  return it == state_.s.textures.end() ? nullptr : &it->second;
}
// Blocks are spread round-robin over sm_ids: with "0,1,2,3,6,7", block 4 runs on SM 6 and block 7
// on SM 1. An empty list puts every block on SM 0.
int Launch::sm_of_block(unsigned b) const {
  const auto& ids = device(state_.s).sm_ids;
  return ids.empty() ? 0 : ids[b % ids.size()];
}
// True only on the configured SM, for a Corrupt fault, and only on launches whose fault is active.
bool Launch::sm_corrupt(int sm) const {
  return state_.fault_active && state_.s.cfg.fault == FaultKind::Corrupt &&
         sm == state_.s.cfg.fault_sm;
}
// Only the first failure is kept; later codes are ignored.
void Launch::fail(int code) {
  if (state_.error == 0) state_.error = code;
}
bool Launch::failed() const { return state_.error != 0; }
// A cap of 0 means no cap: with iters_cap=100, a request of 5000 runs 100 and a request of 50 runs
// 50.
std::uint32_t Launch::iters(std::uint32_t requested) const {
  std::uint32_t cap = state_.s.cfg.iters_cap;
  return cap != 0 && requested > cap ? cap : requested;
}
// Looks the key up for the context's device, or device 0 before any context.
std::string Launch::config(std::string_view key) const {
  const State& s = state_.s;
  return s.cfg.value(s.have_context ? s.context_device : 0, std::string(key));
}
// The whole value must parse as a number: an empty value or "1.5x" returns the fallback.
double Launch::config_number(std::string_view key, double fallback) const {
  std::string v = config(key);
  if (v.empty()) return fallback;
  char* end = nullptr;
  double d = std::strtod(v.c_str(), &end);
  return end && *end == '\0' ? d : fallback;
}

// Unlike inside_allocation, addr must lie strictly below the end, so an address one past an
// allocation is not found. A miss does not fail the launch.
bool Launch::allocation(std::uint64_t addr, std::uint64_t& base, std::uint64_t& end) const {
  const auto& table = state_.s.allocations;
  auto it = table.upper_bound(addr);
  if (it == table.begin()) return false;
  --it;
  if (addr - it->first >= it->second) return false;
  base = it->first;
  end = it->first + it->second;
  return true;
}
// Emulations and the interpreter use this to add lines to the call log under the kernel's name.
void Launch::note(const std::string& text) { log_line(state_.s, "cuLaunchKernel %s %s", kernel(), text.c_str()); }

namespace {

// Heap-allocated and never destroyed, and built on first use, so it exists whenever
// register_emulation first runs.
std::map<std::string, Emulation, std::less<>>& registry() {
  static auto* r = new std::map<std::string, Emulation, std::less<>>;
  return *r;
}

// Only a launch with an active fault on the configured SM is hit. Crash records 700 (unless an
// error is already recorded) and Hang marks the context so the next synchronisation blocks; both
// return true so the caller stops handing out work. Corrupt is applied per value through
// sm_corrupt and Abort before the launch runs, so both return false here.
bool injected_fault_hits(LaunchState& ls, int sm) {
  if (!ls.fault_active || sm != ls.s.cfg.fault_sm) return false;
  switch (ls.s.cfg.fault) {
    case FaultKind::Crash:
      if (ls.error == 0) ls.error = cu::kErrorIllegalAddress;
      return true;
    case FaultKind::Hang:
      ls.s.hang = true;
      return true;
    default:
      return false;
  }
}

}  // namespace

// The work-queue protocol: blocks whose SM passes the only_sm filter take
// slots in rounds, each round visiting them in an order rotated by the round
// number. With as many items as active blocks, the replicas of item i run on
// blocks i, i+1 and i+2, so on different SMs; a plain block order would put
// all replicas on one SM and a faulty SM would never disagree with itself.
// The hand-out stops at the first slot that a crashing or hanging SM takes.
std::vector<SlotTake> Launch::hand_out_slots(const std::vector<unsigned>& active, std::uint32_t next,
                                             std::uint32_t total) {
  // Trace with active blocks {0,1,2}, next 0 and total 9: round 0 visits 0,1,2 for slots 0-2,
  // round 1 visits 1,2,0 for slots 3-5, round 2 visits 2,0,1 for slots 6-8; with 3 items, item 0
  // sits in slots 0, 3 and 6 on blocks 0, 1 and 2. The fault check comes before the slot is taken,
  // so the faulting block and every later one get nothing. No active blocks give no takes.
  std::vector<SlotTake> takes;
  for (std::uint64_t round = 0; !active.empty(); ++round) {
    for (std::size_t j = 0; j < active.size(); ++j) {
      unsigned b = active[(j + round) % active.size()];
      if (next >= total || injected_fault_hits(state_, sm_of_block(b))) return takes;
      takes.push_back({b, next++});
    }
  }
  return takes;
}

namespace {

// The queue is described by a Ctl at the first argument, with per-slot result and SM arrays at the
// second and third; both arrays must hold total entries inside device allocations or the launch
// fails with 700.
void run_work_queue(LaunchState& ls, ItemFn item_fn) {
  Launch launch(ls);
  Ctl* ctl = launch.mem<Ctl>(ls.args[0], 1);
  if (ctl == nullptr) return;
  // A copy, so every item sees the same control values while results are written.
  const Ctl c = *ctl;
  if (c.total > c.next && c.items == 0) {
    launch.fail(cu::kErrorLaunchFailed);  // the kernels take slot % items
    return;
  }
  auto* out = launch.mem<std::uint64_t>(ls.args[1], c.total);
  auto* smids = launch.mem<std::uint32_t>(ls.args[2], c.total);
  if (out == nullptr || smids == nullptr) return;

  std::vector<unsigned> active;
  for (unsigned b = 0; b < ls.grid; ++b) {
    int sm = launch.sm_of_block(b);
    if (c.only_sm < 0 || sm == c.only_sm) active.push_back(b);
  }
  // slot < total, so item = slot % items is below both items and total and stays inside the cache.
  // Each item is computed once and its value reused for every replica.
  std::vector<std::optional<std::uint64_t>> cache(std::min(c.items, c.total));
  for (const SlotTake& t : launch.hand_out_slots(active, c.next, c.total)) {
    std::uint32_t item = t.slot % c.items;
    if (!cache[item]) {
      cache[item] = item_fn(launch, c, item);
      // A failing item stops the hand-out; later slots keep their old contents.
      if (launch.failed()) break;
    }
    std::uint64_t v = *cache[item];
    int sm = launch.sm_of_block(t.block);
    // Corruption is applied to each replica after caching, so only the copy taken on the faulty SM
    // differs.
    if (launch.sm_corrupt(sm)) corrupt_slot_value(v, t.slot);
    out[t.slot] = v;
    smids[t.slot] = static_cast<std::uint32_t>(sm);
  }
  // The next value written back comes from queue_final_next on the start, total and number of
  // active blocks, not from how many slots were actually taken.
  ctl->next = queue_final_next(c.next, c.total, active.size());
}

}  // namespace

// An emulation gives exactly one of item or run, item exactly for work-queue kernels, and each
// kernel registers once; any other request is reported on stderr and refused.
bool register_emulation(const char* kernel, Emulation emulation) {
  const KernelSignature* sig = find_signature(kernel);
  const char* problem = nullptr;
  if (sig == nullptr) problem = "unknown kernel";
  else if ((emulation.item != nullptr) == (emulation.run != nullptr)) problem = "give item or run";
  else if (sig->work_queue != (emulation.item != nullptr)) problem = "wrong shape for this kernel";
  else if (registry().count(kernel) != 0) problem = "registered twice";
  if (problem != nullptr) {
    std::fprintf(stderr, "simulated CUDA driver: emulation of %s: %s\n", kernel, problem);
    return false;
  }
  registry()[kernel] = emulation;
  return true;
}

// An emulation with neither item nor run means none is registered.
Emulation find_emulation(std::string_view kernel) {
  auto it = registry().find(kernel);
  return it == registry().end() ? Emulation{} : it->second;
}

}  // namespace simcuda

using namespace simcuda;

namespace {

// A configuration from orvelsim_cuda_reset wins over ORVEL_SIM_CUDA. A text that does not parse is
// reported and the defaults are loaded instead, by parsing an empty text. The log opens once per
// reset, in append mode with the glibc "e" flag (close-on-exec).
void configure(State& s) {
  std::string text;
  if (s.have_config_override) {
    text = s.config_override;
  } else if (const char* env = std::getenv("ORVEL_SIM_CUDA")) {
    text = env;
  }
  std::string error;
  if (!parse_config(text, s.cfg, error)) {
    std::fprintf(stderr, "simulated CUDA driver: ORVEL_SIM_CUDA: %s\n", error.c_str());
    parse_config("", s.cfg, error);
  }
  std::string log_path = s.log_override;
  if (log_path.empty())
    if (const char* env = std::getenv("ORVEL_SIM_LOG")) log_path = env;
  if (s.log == nullptr && !log_path.empty()) s.log = std::fopen(log_path.c_str(), "ae");
}

bool valid_device(const State& s, cu::Device d) {
  return d >= 0 && d < static_cast<int>(s.cfg.devices.size());
}

// Handles are compared against owned objects, so an unknown handle yields nullptr rather than
// being dereferenced.
FunctionObj* find_function(State& s, cu::Function f) {
  for (auto& fn : s.functions)
    if (reinterpret_cast<cu::Function>(fn.get()) == f) return fn.get();
  return nullptr;
}

}  // namespace

// ---- initialisation and devices -------------------------------------------

SIM_EXPORT cu::Result cuInit(unsigned flags) {
  // The configuration is read on every cuInit until one succeeds; a failed cuInit, injected or
  // with non-zero flags, leaves the library uninitialised.
  State& s = state();
  std::lock_guard lock(s.mu);
  if (!s.initialised) configure(s);
  log_line(s, "cuInit flags=%u", flags);
  if (auto r = enter(s, "cuInit", false)) return *r;
  if (flags != 0) return cu::kErrorInvalidValue;
  s.initialised = true;
  return cu::kSuccess;
}

SIM_EXPORT cu::Result cuDriverGetVersion(int* version) {
  State& s = state();
  std::lock_guard lock(s.mu);
  if (auto r = enter(s, "cuDriverGetVersion")) return *r;
  if (version == nullptr) return cu::kErrorInvalidValue;
  *version = s.cfg.driver_version;
  return cu::kSuccess;
}

SIM_EXPORT cu::Result cuDeviceGetCount(int* count) {
  State& s = state();
  std::lock_guard lock(s.mu);
  if (auto r = enter(s, "cuDeviceGetCount")) return *r;
  if (count == nullptr) return cu::kErrorInvalidValue;
  *count = static_cast<int>(s.cfg.devices.size());
  return cu::kSuccess;
}

SIM_EXPORT cu::Result cuDeviceGet(cu::Device* dev, int ordinal) {
  State& s = state();
  std::lock_guard lock(s.mu);
  if (auto r = enter(s, "cuDeviceGet")) return *r;
  if (dev == nullptr) return cu::kErrorInvalidValue;
  if (!valid_device(s, ordinal)) return cu::kErrorInvalidDevice;
  *dev = ordinal;
  return cu::kSuccess;
}

SIM_EXPORT cu::Result cuDeviceGetName(char* name, int len, cu::Device dev) {
  State& s = state();
  std::lock_guard lock(s.mu);
  if (auto r = enter(s, "cuDeviceGetName")) return *r;
  // The buffer length must be positive; copy_text truncates longer names.
  if (name == nullptr || len <= 0) return cu::kErrorInvalidValue;
  if (!valid_device(s, dev)) return cu::kErrorInvalidDevice;
  copy_text(s, name, static_cast<std::size_t>(len), s.cfg.devices[dev].name);
  return cu::kSuccess;
}

SIM_EXPORT cu::Result cuDeviceGetAttribute(int* value, int attribute, cu::Device dev) {
  State& s = state();
  std::lock_guard lock(s.mu);
  if (auto r = enter(s, "cuDeviceGetAttribute")) return *r;
  if (value == nullptr) return cu::kErrorInvalidValue;
  if (!valid_device(s, dev)) return cu::kErrorInvalidDevice;
  const DeviceConfig& d = s.cfg.devices[dev];
  // Listed attributes fail with 1 before the switch, so even known ones can be made to fail.
  if (d.failing_attributes.count(attribute)) return cu::kErrorInvalidValue;
  switch (attribute) {
    case cu::kAttrClockRate: *value = d.clock_khz; break;
    // The count is the number of listed SM ids, not the largest id: "0,1,2,3,6,7" gives 6.
    case cu::kAttrMultiprocessorCount: *value = static_cast<int>(d.sm_ids.size()); break;
    case cu::kAttrPciBusId: *value = d.pci_bus; break;
    case cu::kAttrPciDeviceId: *value = d.pci_dev; break;
    case cu::kAttrMemoryClockRate: *value = d.mem_clock_khz; break;
    case cu::kAttrGlobalMemoryBusWidth: *value = d.bus_width; break;
    case cu::kAttrL2CacheSize: *value = d.l2_bytes; break;
    case cu::kAttrComputeCapabilityMajor: *value = d.cc_major; break;
    case cu::kAttrComputeCapabilityMinor: *value = d.cc_minor; break;
    // Attributes the simulation does not model answer 1 as well.
    default: return cu::kErrorInvalidValue;
  }
  return cu::kSuccess;
}

SIM_EXPORT cu::Result cuDeviceTotalMem_v2(std::size_t* bytes, cu::Device dev) {
  State& s = state();
  std::lock_guard lock(s.mu);
  if (auto r = enter(s, "cuDeviceTotalMem_v2")) return *r;
  if (bytes == nullptr) return cu::kErrorInvalidValue;
  if (!valid_device(s, dev)) return cu::kErrorInvalidDevice;
  *bytes = s.cfg.devices[dev].mem_total_bytes;
  return cu::kSuccess;
}

// ---- context --------------------------------------------------------------

SIM_EXPORT cu::Result cuCtxCreate_v2(cu::Context* ctx, unsigned flags, cu::Device dev) {
  State& s = state();
  std::lock_guard lock(s.mu);
  log_line(s, "cuCtxCreate_v2 flags=%u device=%d", flags, dev);
  if (auto r = enter(s, "cuCtxCreate_v2")) return *r;
  if (ctx == nullptr) return cu::kErrorInvalidValue;
  if (!valid_device(s, dev)) return cu::kErrorInvalidDevice;
  // There is one context: creating another only switches the device, and the returned handle is
  // the State's address. Flags are only logged.
  s.have_context = true;
  s.context_device = dev;
  *ctx = reinterpret_cast<cu::Context>(&s);
  return cu::kSuccess;
}

SIM_EXPORT cu::Result cuCtxDestroy_v2(cu::Context) {
  State& s = state();
  std::lock_guard lock(s.mu);
  log_line(s, "cuCtxDestroy_v2");
  // Changes no state; only an injected failure makes it fail.
  if (auto r = enter(s, "cuCtxDestroy_v2")) return *r;
  return cu::kSuccess;
}

SIM_EXPORT cu::Result cuCtxSynchronize() {
  State& s = state();
  std::unique_lock lock(s.mu);
  log_line(s, "cuCtxSynchronize");
  if (auto r = enter(s, "cuCtxSynchronize")) return *r;
  if (!s.have_context) return cu::kErrorInvalidContext;
  // The lock is released before the endless sleep so calls from other threads still run while this
  // one hangs.
  if (s.hang) {
    log_line(s, "cuCtxSynchronize hangs");
    lock.unlock();
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  // The delay is taken only once per launch batch; launched_since_sync is cleared even when an
  // error is reported.
  if (s.launched_since_sync && s.cfg.launch_delay_ms > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(s.cfg.launch_delay_ms));
  s.launched_since_sync = false;
  if (auto r = context_error(s)) return *r;
  return cu::kSuccess;
}

// ---- modules and launches -------------------------------------------------

SIM_EXPORT cu::Result cuModuleLoadDataEx(cu::Module* module, const void* image,
                                         unsigned num_options, int* options,
                                         void** option_values) {
  State& s = state();
  std::lock_guard lock(s.mu);
  char* log_buffer = nullptr;
  std::size_t log_size = 0;
  std::string option_list;
  // Options are scanned before any check so refusals can fill the JIT error log. Option values
  // carry sizes as pointer-sized integers; a log size of 0 leaves the buffer untouched.
  for (unsigned i = 0; options != nullptr && option_values != nullptr && i < num_options; ++i) {
    option_list += (option_list.empty() ? "" : ",") + std::to_string(options[i]);
    if (options[i] == cu::kJitErrorLogBuffer) log_buffer = static_cast<char*>(option_values[i]);
    if (options[i] == cu::kJitErrorLogBufferSizeBytes)
      log_size = static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(option_values[i]));
  }
  auto refuse = [&](int code, const std::string& message) {
    log_line(s, "cuModuleLoadDataEx refused %d: %s", code, message.c_str());
    if (log_buffer != nullptr) copy_text(s, log_buffer, log_size, message);
    return code;
  };
  if (auto r = enter(s, "cuModuleLoadDataEx")) return *r;
  if (!s.have_context) return cu::kErrorInvalidContext;
  if (auto r = context_error(s)) return *r;
  if (module == nullptr || image == nullptr) return cu::kErrorInvalidValue;
  auto obj = std::make_unique<ModuleObj>();
  std::string error;
  if (!parse_ptx(static_cast<const char*>(image), obj->ptx, error))
    return refuse(cu::kErrorInvalidPtx, "ptxas fatal   : " + error);
  const PtxModule& m = obj->ptx;
  std::string target = "sm_" + std::to_string(m.target_sm);
  log_line(s, "cuModuleLoadDataEx target=%s version=%d.%d entries=%zu options=%s log_size=%zu",
           target.c_str(), m.version_major, m.version_minor, m.entries.size(),
           option_list.c_str(), log_size);
  const DeviceConfig& d = device(s);
  // Versions compare as major*10+minor: .version 8.5 gives 85, which the default max_ptx of 84
  // refuses with 222 and "current version is '8.4'".
  int version = m.version_major * 10 + m.version_minor;
  if (version > d.max_ptx)
    return refuse(cu::kErrorUnsupportedPtxVersion,
                  "ptxas application ptx input, line 1; fatal   : Unsupported .version " +
                      std::to_string(m.version_major) + "." + std::to_string(m.version_minor) +
                      "; current version is '" + std::to_string(d.max_ptx / 10) + "." +
                      std::to_string(d.max_ptx % 10) + "'");
  // With cc 8.6 the limit is 86: an sm_89 module is refused with 218 while sm_80 loads.
  if (m.target_sm > d.cc_major * 10 + d.cc_minor)
    return refuse(cu::kErrorInvalidPtx, "ptxas fatal   : Value '" + target +
                                            "' is not defined for option 'gpu-name' on sm_" +
                                            std::to_string(d.cc_major * 10 + d.cc_minor));
  if (s.cfg.rejected_targets.count(target))
    return refuse(cu::kErrorInvalidPtx, "ptxas fatal   : module " + target + " rejected");
  // Each entry known to the kernel table must declare the same parameter sizes, in order, as
  // param_bytes gives for its signature.
  for (const PtxEntry& e : m.entries) {
    const KernelSignature* sig = find_signature(e.name);
    if (sig == nullptr) continue;  // unknown entries are never looked up
    std::vector<unsigned> want;
    for (Param p : sig->params) want.push_back(param_bytes(p));
    if (want != e.param_bytes)
      return refuse(cu::kErrorInvalidPtx, "ptxas fatal   : entry " + e.name +
                                              ": parameters differ from the kernel table");
  }
  if (d.exec_ptx) {
    // The interpreter decodes the whole module now, as a driver's JIT
    // compiles it: an instruction it does not know refuses the module.
    obj->program = std::make_unique<ptx::ModuleProgram>();
    if (!ptx::decode_module(static_cast<const char*>(image), *obj->program, error))
      return refuse(cu::kErrorInvalidPtx, "ptxas fatal   : " + error);
  }
  *module = reinterpret_cast<cu::Module>(obj.get());
  s.modules.push_back(std::move(obj));
  return cu::kSuccess;
}

// Needs no context. Each call creates a new FunctionObj, so looking up the same kernel twice gives
// two distinct handles.
SIM_EXPORT cu::Result cuModuleGetFunction(cu::Function* fn, cu::Module module, const char* name) {
  State& s = state();
  std::lock_guard lock(s.mu);
  if (auto r = enter(s, "cuModuleGetFunction")) return *r;
  if (fn == nullptr || name == nullptr) return cu::kErrorInvalidValue;
  const ModuleObj* mod = nullptr;
  for (auto& m : s.modules)
    if (reinterpret_cast<cu::Module>(m.get()) == module) mod = m.get();
  if (mod == nullptr) return cu::kErrorInvalidHandle;
  const PtxEntry* entry = mod->ptx.find(name);
  const KernelSignature* sig = find_signature(name);
  // A kernel is found only if the module defines it, the kernel table knows it and hide= does not
  // name it; otherwise 500.
  if (entry == nullptr || sig == nullptr || s.cfg.hidden_kernels.count(name))
    return cu::kErrorNotFound;
  auto obj = std::make_unique<FunctionObj>();
  obj->module = mod;
  obj->signature = sig;
  obj->max_threads = entry->max_threads;
  *fn = reinterpret_cast<cu::Function>(obj.get());
  s.functions.push_back(std::move(obj));
  return cu::kSuccess;
}

SIM_EXPORT cu::Result cuLaunchKernel(cu::Function f, unsigned grid_x, unsigned grid_y,
                                     unsigned grid_z, unsigned block_x, unsigned block_y,
                                     unsigned block_z, unsigned shared_bytes, cu::Stream stream,
                                     void** params, void** extra) {
  State& s = state();
  std::lock_guard lock(s.mu);
  if (auto r = enter(s, "cuLaunchKernel")) return *r;
  if (!s.have_context) return cu::kErrorInvalidContext;
  // Only the sticky error stops a launch: a pending error from an earlier launch lets this one run
  // and still surfaces at the next call that runs context_error.
  if (s.sticky != 0) return s.sticky;
  FunctionObj* fn = find_function(s, f);
  if (fn == nullptr) return cu::kErrorInvalidHandle;
  const KernelSignature& sig = *fn->signature;
  // Only one-dimensional grids and blocks on the default stream, without dynamic shared memory or
  // extra parameters, are accepted.
  if (grid_x < 1 || grid_y != 1 || grid_z != 1 || block_x < 1 || block_y != 1 || block_z != 1 ||
      shared_bytes != 0 || stream != nullptr || extra != nullptr ||
      (params == nullptr && !sig.params.empty()))
    return cu::kErrorInvalidValue;
  if (block_x > fn->max_threads) return cu::kErrorLaunchOutOfResources;

  LaunchState ls(s, sig);
  ls.grid = grid_x;
  ls.block = block_x;
  std::string arg_text;
  // Parameters are read by the signature: U32 takes 4 bytes, Ptr and U64 take 8; a null parameter
  // pointer refuses the launch before anything runs.
  for (std::size_t i = 0; i < sig.params.size(); ++i) {
    if (params[i] == nullptr) return cu::kErrorInvalidValue;
    std::uint64_t v = 0;
    if (sig.params[i] == Param::U32) {
      std::uint32_t w;
      std::memcpy(&w, params[i], 4);
      v = w;
      arg_text += (i ? "," : "") + std::string("u32:") + std::to_string(w);
    } else {
      std::memcpy(&v, params[i], 8);
      char buf[40];
      std::snprintf(buf, sizeof buf, "%s%s:%" PRIu64, i ? "," : "",
                    sig.params[i] == Param::Ptr ? "ptr" : "u64", v);
      arg_text += buf;
    }
    ls.args.push_back(v);
  }
  std::string ctl_text;
  // The control block is logged only when the first argument points at an allocation with room for
  // a Ctl.
  if (sig.work_queue && device_range(s, ls.args[0], sizeof(Ctl))) {
    Ctl c;
    std::memcpy(&c, reinterpret_cast<const void*>(static_cast<std::uintptr_t>(ls.args[0])),
                sizeof c);
    char buf[160];
    std::snprintf(buf, sizeof buf, " ctl=%u,%u,%u,%d,%u,%u,%u,%u", c.next, c.total, c.items,
                  c.only_sm, c.seed, c.iters, c.reserved[0], c.reserved[1]);
    ctl_text = buf;
  }
  log_line(s, "cuLaunchKernel %s grid=%u block=%u args=%s%s", sig.name, grid_x, block_x,
           arg_text.c_str(), ctl_text.c_str());

  // Launches of other kernels neither count nor fault. With fault_when=after:2 the first two
  // fault-kernel launches run clean and the third and later are faulted. Isolated faults apply
  // only to work-queue launches whose control block restricts work to fault_sm.
  if (s.cfg.fault != FaultKind::None && s.cfg.fault_kernels.count(sig.name)) {
    std::uint64_t n = ++s.fault_kernel_launches;
    switch (s.cfg.fault_when) {
      case FaultWhen::Always: ls.fault_active = true; break;
      case FaultWhen::After: ls.fault_active = n > s.cfg.fault_after; break;
      case FaultWhen::Isolated: {
        Ctl c{};
        if (sig.work_queue && device_range(s, ls.args[0], sizeof(Ctl)))
          std::memcpy(&c, reinterpret_cast<const void*>(static_cast<std::uintptr_t>(ls.args[0])),
                      sizeof c);
        ls.fault_active = sig.work_queue && c.only_sm >= 0 && c.only_sm == s.cfg.fault_sm;
        break;
      }
    }
  }
  // The process ends before any kernel work, and the log line is flushed first.
  if (ls.fault_active && s.cfg.fault == FaultKind::Abort) {
    log_line(s, "cuLaunchKernel %s aborts", sig.name);
    std::abort();
  }

  Emulation emu;
  if (auto it = s.stand_ins.find(sig.name); it != s.stand_ins.end()) emu = it->second;
  else emu = find_emulation(sig.name);
  // A program exists only if the device ran exec=ptx when the module was loaded; a kernel the
  // decoded module lacks falls back to its emulation.
  const ptx::KernelProgram* program =
      fn->module->program && !s.stand_ins.count(sig.name) ? fn->module->program->find(sig.name) : nullptr;
  if (program != nullptr) {
    s.launched_since_sync = true;
    Launch launch(ls);
    bool hit = false;
    // Non-work-queue kernels are checked block by block before running, and any hit skips the
    // whole kernel.
    if (!sig.work_queue)
      for (unsigned b = 0; b < grid_x && !hit; ++b) hit = injected_fault_hits(ls, launch.sm_of_block(b));
    if (!hit) run_ptx_launch(launch, *program, sig);
    // Only the first unsynchronised error is kept; a later launch's error is dropped while one is
    // pending.
    if (ls.error != 0 && s.pending == 0) s.pending = ls.error;
    return cu::kSuccess;
  }
  // Without any emulation the launch returns 999 and does not mark a pending synchronisation.
  if (emu.item == nullptr && emu.run == nullptr) {
    std::fprintf(stderr, "simulated CUDA driver: kernel %s has no emulation\n", sig.name);
    log_line(s, "cuLaunchKernel %s has no emulation", sig.name);
    return cu::kErrorUnknown;
  }
  s.launched_since_sync = true;
  if (sig.work_queue) {
    run_work_queue(ls, emu.item);
  } else {
    Launch launch(ls);
    bool hit = false;
    for (unsigned b = 0; b < grid_x && !hit; ++b) hit = injected_fault_hits(ls, launch.sm_of_block(b));
    if (!hit) emu.run(launch);
  }
  if (ls.error != 0 && s.pending == 0) s.pending = ls.error;
  return cu::kSuccess;
}

#ifndef SIM_CUDA_NO_OCCUPANCY
// The answer is occ.<kernel> for this kernel if configured, else the device's occupancy (2 by
// default); block size and dynamic bytes are only logged.
SIM_EXPORT cu::Result cuOccupancyMaxActiveBlocksPerMultiprocessor(int* blocks, cu::Function f,
                                                                   int block_size,
                                                                   std::size_t dynamic_bytes) {
  State& s = state();
  std::lock_guard lock(s.mu);
  if (auto r = enter(s, "cuOccupancyMaxActiveBlocksPerMultiprocessor")) return *r;
  FunctionObj* fn = find_function(s, f);
  if (blocks == nullptr || fn == nullptr) return cu::kErrorInvalidValue;
  const DeviceConfig& d = device(s);
  auto it = d.occupancy_by_kernel.find(fn->signature->name);
  *blocks = it != d.occupancy_by_kernel.end() ? it->second : d.occupancy;
  log_line(s, "cuOccupancyMaxActiveBlocksPerMultiprocessor %s block=%d shared=%zu -> %d",
           fn->signature->name, block_size, dynamic_bytes, *blocks);
  return cu::kSuccess;
}
#endif

// ---- memory ---------------------------------------------------------------

SIM_EXPORT cu::Result cuMemAlloc_v2(cu::DevicePtr* ptr, std::size_t bytes) {
  State& s = state();
  std::lock_guard lock(s.mu);
  log_line(s, "cuMemAlloc_v2 bytes=%zu", bytes);
  if (auto r = enter(s, "cuMemAlloc_v2")) return *r;
  if (!s.have_context) return cu::kErrorInvalidContext;
  if (auto r = context_error(s)) return *r;
  if (ptr == nullptr || bytes == 0) return cu::kErrorInvalidValue;
  ++s.allocation_calls;
  const DeviceConfig& d = device(s);
  std::uint64_t free_bytes =
      d.mem_free_bytes > s.allocated_bytes ? d.mem_free_bytes - s.allocated_bytes : 0;
  if (bytes > free_bytes ||
      (s.cfg.alloc_fail_above_bytes != 0 && bytes > s.cfg.alloc_fail_above_bytes) ||
      (s.cfg.alloc_fail_after >= 0 &&
       s.allocation_calls > static_cast<std::uint64_t>(s.cfg.alloc_fail_after)))
    return cu::kErrorOutOfMemory;
  // Untouched pages cost nothing, so large "video memory" stays cheap.
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  // Anonymous mappings start zero-filled, so fresh device memory reads as zeros.
  if (p == MAP_FAILED) return cu::kErrorOutOfMemory;
  auto addr = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(p));
  s.allocations[addr] = bytes;
  s.allocated_bytes += bytes;
  *ptr = addr;
  log_line(s, "cuMemAlloc_v2 -> %" PRIu64, addr);
  return cu::kSuccess;
}

// Only an allocation's base address frees it; an interior pointer returns 1. No context is
// required.
SIM_EXPORT cu::Result cuMemFree_v2(cu::DevicePtr ptr) {
  State& s = state();
  std::lock_guard lock(s.mu);
  log_line(s, "cuMemFree_v2 ptr=%" PRIu64, ptr);
  if (auto r = enter(s, "cuMemFree_v2")) return *r;
  if (auto r = context_error(s)) return *r;
  auto it = s.allocations.find(ptr);
  if (it == s.allocations.end()) return cu::kErrorInvalidValue;
  std::uint64_t bytes = it->second;
  // Texture objects on the freed range would read unmapped memory.
  for (auto t = s.textures.begin(); t != s.textures.end();) {
    auto base = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(t->second.texels));
    t = base >= ptr && base - ptr < bytes ? s.textures.erase(t) : std::next(t);
  }
  munmap(reinterpret_cast<void*>(static_cast<std::uintptr_t>(ptr)), bytes);
  s.allocated_bytes -= bytes;
  s.allocations.erase(it);
  return cu::kSuccess;
}

// The destination range must lie within one allocation; a zero-length copy still needs an address
// inside one.
SIM_EXPORT cu::Result cuMemcpyHtoD_v2(cu::DevicePtr dst, const void* src, std::size_t bytes) {
  State& s = state();
  std::lock_guard lock(s.mu);
  log_line(s, "cuMemcpyHtoD_v2 dst=%" PRIu64 " bytes=%zu", dst, bytes);
  if (auto r = enter(s, "cuMemcpyHtoD_v2")) return *r;
  if (!s.have_context) return cu::kErrorInvalidContext;
  if (auto r = context_error(s)) return *r;
  if ((src == nullptr && bytes != 0) || !device_range(s, dst, bytes))
    return cu::kErrorInvalidValue;
  if (bytes != 0) std::memcpy(reinterpret_cast<void*>(static_cast<std::uintptr_t>(dst)), src, bytes);
  return cu::kSuccess;
}

// The source range must lie within one device allocation; the destination counts as pinned only if
// its whole range lies in one cuMemHostAlloc buffer.
SIM_EXPORT cu::Result cuMemcpyDtoH_v2(void* dst, cu::DevicePtr src, std::size_t bytes) {
  State& s = state();
  std::lock_guard lock(s.mu);
  log_line(s, "cuMemcpyDtoH_v2 src=%" PRIu64 " bytes=%zu", src, bytes);
  if (auto r = enter(s, "cuMemcpyDtoH_v2")) return *r;
  if (!s.have_context) return cu::kErrorInvalidContext;
  if (auto r = context_error(s)) return *r;
  if ((dst == nullptr && bytes != 0) || !device_range(s, src, bytes))
    return cu::kErrorInvalidValue;
  if (bytes == 0) return cu::kSuccess;
  const auto* from = reinterpret_cast<const unsigned char*>(static_cast<std::uintptr_t>(src));
  auto* to = static_cast<unsigned char*>(dst);
  bool pinned = inside_allocation(s.host_allocations,
                                  static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(dst)),
                                  bytes);
  // skip4k leaves the first min(bytes, 4096) destination bytes as they were: a 10000-byte copy
  // writes bytes 4096-9999, a 100-byte copy writes nothing.
  std::size_t skip = pinned && s.cfg.pcie == "skip4k" ? std::min<std::size_t>(bytes, 4096) : 0;
  std::memcpy(to + skip, from + skip, bytes - skip);
  // flip alters one bit of the middle byte, byte 5000 of a 10000-byte copy.
  if (pinned && s.cfg.pcie == "flip") to[bytes / 2] ^= 0x10;
  return cu::kSuccess;
}

SIM_EXPORT cu::Result cuMemsetD32_v2(cu::DevicePtr dst, unsigned value, std::size_t words) {
  State& s = state();
  std::lock_guard lock(s.mu);
  log_line(s, "cuMemsetD32_v2 dst=%" PRIu64 " value=%u words=%zu", dst, value, words);
  if (auto r = enter(s, "cuMemsetD32_v2")) return *r;
  if (!s.have_context) return cu::kErrorInvalidContext;
  if (auto r = context_error(s)) return *r;
  // The words bound keeps words * 4 from overflowing before the range check.
  if (words > SIZE_MAX / 4 || !device_range(s, dst, words * 4)) return cu::kErrorInvalidValue;
  auto* p = reinterpret_cast<std::uint32_t*>(static_cast<std::uintptr_t>(dst));
  std::fill(p, p + words, value);
  return cu::kSuccess;
}

SIM_EXPORT cu::Result cuMemGetInfo_v2(std::size_t* free_bytes, std::size_t* total_bytes) {
  State& s = state();
  std::lock_guard lock(s.mu);
  if (auto r = enter(s, "cuMemGetInfo_v2")) return *r;
  if (!s.have_context) return cu::kErrorInvalidContext;
  if (auto r = context_error(s)) return *r;
  if (free_bytes == nullptr || total_bytes == nullptr) return cu::kErrorInvalidValue;
  const DeviceConfig& d = device(s);
  *free_bytes = d.mem_free_bytes > s.allocated_bytes ? d.mem_free_bytes - s.allocated_bytes : 0;
  *total_bytes = d.mem_total_bytes;
  return cu::kSuccess;
}

// Buffers are 4096-byte aligned and recorded for pinned detection; flags are only logged.
SIM_EXPORT cu::Result cuMemHostAlloc(void** ptr, std::size_t bytes, unsigned flags) {
  State& s = state();
  std::lock_guard lock(s.mu);
  log_line(s, "cuMemHostAlloc bytes=%zu flags=%u", bytes, flags);
  if (auto r = enter(s, "cuMemHostAlloc")) return *r;
  if (!s.have_context) return cu::kErrorInvalidContext;
  if (auto r = context_error(s)) return *r;
  if (ptr == nullptr || bytes == 0) return cu::kErrorInvalidValue;
  void* p = nullptr;
  if (posix_memalign(&p, 4096, bytes) != 0) return cu::kErrorOutOfMemory;
  s.host_allocations[static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(p))] = bytes;
  *ptr = p;
  return cu::kSuccess;
}

// Needs no context; only a pointer returned by cuMemHostAlloc is accepted.
SIM_EXPORT cu::Result cuMemFreeHost(void* ptr) {
  State& s = state();
  std::lock_guard lock(s.mu);
  log_line(s, "cuMemFreeHost");
  if (auto r = enter(s, "cuMemFreeHost")) return *r;
  auto it = s.host_allocations.find(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(ptr)));
  if (it == s.host_allocations.end()) return cu::kErrorInvalidValue;
  std::free(ptr);
  s.host_allocations.erase(it);
  return cu::kSuccess;
}

SIM_EXPORT cu::Result cuGetErrorString(cu::Result code, const char** text) {
  State& s = state();
  std::lock_guard lock(s.mu);
  // Works before cuInit; an unlisted code sets *text to nullptr and returns 1.
  if (auto r = enter(s, "cuGetErrorString", false)) return *r;
  if (text == nullptr) return cu::kErrorInvalidValue;
  *text = error_string(code);
  return *text != nullptr ? cu::kSuccess : cu::kErrorInvalidValue;
}

// ---- texture objects ------------------------------------------------------

#ifndef SIM_CUDA_NO_TEXTURES
SIM_EXPORT cu::Result cuTexObjectCreate(cu::TexObject* tex, const cu::ResourceDesc* res,
                                        const cu::TextureDesc* desc,
                                        const cu::ResourceViewDesc* view) {
  State& s = state();
  std::lock_guard lock(s.mu);
  if (auto r = enter(s, "cuTexObjectCreate")) return *r;
  if (!s.have_context) return cu::kErrorInvalidContext;
  if (auto r = context_error(s)) return *r;
  if (tex == nullptr || res == nullptr || desc == nullptr) return cu::kErrorInvalidValue;
  log_line(s,
           "cuTexObjectCreate type=%d format=%d channels=%u width=%zu height=%zu pitch=%zu "
           "address=%d,%d,%d filter=%d flags=%u view=%d",
           res->res_type, res->res.pitch2d.format, res->res.pitch2d.num_channels,
           res->res.pitch2d.width, res->res.pitch2d.height, res->res.pitch2d.pitch_bytes,
           desc->address_mode[0], desc->address_mode[1], desc->address_mode[2],
           desc->filter_mode, desc->flags, view != nullptr);
  const auto& p = res->res.pitch2d;
  if (res->res_type != cu::kResourceTypePitch2D || p.format != cu::kArrayFormatFloat ||
      p.num_channels != 4 || p.width == 0 || p.height == 0 || p.pitch_bytes < p.width * 16 ||
      res->flags != 0 || view != nullptr ||
      !device_range(s, p.dev_ptr, static_cast<std::uint64_t>(p.height) * p.pitch_bytes))
    return cu::kErrorInvalidValue;
  Texture t;
  t.texels = reinterpret_cast<const float*>(static_cast<std::uintptr_t>(p.dev_ptr));
  t.width = p.width;
  t.height = p.height;
  t.pitch_bytes = p.pitch_bytes;
  std::copy(desc->address_mode, desc->address_mode + 3, t.address_mode);
  t.filter_mode = desc->filter_mode;
  t.flags = desc->flags;
  std::uint64_t handle = s.next_texture++;
  s.textures[handle] = t;
  *tex = handle;
  return cu::kSuccess;
}

SIM_EXPORT cu::Result cuTexObjectDestroy(cu::TexObject tex) {
  State& s = state();
  std::lock_guard lock(s.mu);
  log_line(s, "cuTexObjectDestroy");
  if (auto r = enter(s, "cuTexObjectDestroy")) return *r;
  // An unknown or already destroyed handle returns 1.
  return s.textures.erase(tex) ? cu::kSuccess : cu::kErrorInvalidValue;
}
#endif

// ---- test-only control ----------------------------------------------------

// Forgets every allocation, module, context and error, and makes the next
// cuInit read `config` (and append to `log_path`, "" for none) instead of
// the environment. Device memory of the previous state is released.
SIM_EXPORT void orvelsim_cuda_reset(const char* config, const char* log_path) {
  State& s = state();
  std::lock_guard lock(s.mu);
  for (auto& [addr, bytes] : s.allocations)
    munmap(reinterpret_cast<void*>(static_cast<std::uintptr_t>(addr)), bytes);
  for (auto& [addr, bytes] : s.host_allocations)
    std::free(reinterpret_cast<void*>(static_cast<std::uintptr_t>(addr)));
  if (s.log != nullptr) std::fclose(s.log);
  s.log = nullptr;
  s.allocations.clear();
  s.host_allocations.clear();
  s.allocated_bytes = 0;
  s.allocation_calls = 0;
  s.modules.clear();
  s.functions.clear();
  s.textures.clear();
  s.next_texture = 1;
  s.pending = s.sticky = 0;
  s.hang = false;
  s.launched_since_sync = false;
  s.have_context = false;
  s.context_device = 0;
  s.fault_kernel_launches = 0;
  s.call_counts.clear();
  s.stand_ins.clear();
  s.initialised = false;
  s.have_config_override = true;
  s.config_override = config ? config : "";
  s.log_override = log_path ? log_path : "";
}

// Runs `emulation` for `kernel` instead of its registered emulation until the
// next reset (an empty emulation removes the stand-in).
SIM_EXPORT bool orvelsim_cuda_set_emulation(const char* kernel, simcuda::Emulation emulation) {
  // The kernel must be in the kernel table, and a non-empty emulation must match its work-queue
  // shape; refusals return false without a message.
  State& s = state();
  std::lock_guard lock(s.mu);
  const KernelSignature* sig = find_signature(kernel);
  if (sig == nullptr) return false;
  if (emulation.item == nullptr && emulation.run == nullptr) {
    s.stand_ins.erase(kernel);
    return true;
  }
  if (sig->work_queue != (emulation.item != nullptr)) return false;
  s.stand_ins[kernel] = emulation;
  return true;
}
