/*
 * Serializes a fully computed MetricsReportInput into one JSON object through a single JsonWriter.
 * write_metrics_report calls the section writers in a fixed order, and that order is the member
 * order of the output; each writer opens its key with begin_object or begin_array and closes it
 * with end, so the nesting stays balanced only if every begin has its end. Members with no source
 * here are written with fixed literals so the set of keys never changes. NVIDIA fields pass
 * through telemetry_or_nan, while sensor readings, disks and other GPUs are written as they stand.
 */
#include "agent/sampling/report.h"

#include <cstdio>
#include <iterator>

#include "common/json/json_writer.h"
#include "common/platform_tag.h"

namespace orvel::agent {
namespace {

// Shared by the CPU-sorted and memory-sorted lists; cpu is the percent of one CPU computed by
// ProcessRates, so it can exceed 100.
void write_processes(JsonWriter& w, const char* key, const std::vector<ProcInfo>& procs) {
  w.key(key).begin_array();
  for (const ProcInfo& p : procs) {
    w.begin_object();
    w.kv("pid", static_cast<int>(p.pid));
    w.kv("name", p.name);
    w.kv("cmd", p.cmd);
    w.kv("cpu", p.cpu);
    w.kv("rss", static_cast<unsigned long long>(p.rss));
    w.end();
  }
  w.end();
}

// The driver version is per machine, so the caller passes it in and every NVIDIA GPU repeats it;
// integrated is always false for these.
void write_nvidia_gpu(JsonWriter& w, const GpuTelemetry& g, const std::string& driver) {
  w.begin_object();
  w.kv("vendor", "nvidia");
  w.kv("name", g.name);
  w.kv("integrated", false);
  w.kv("util", telemetry_or_nan(g.util_gpu));
  w.kv("mem_util", telemetry_or_nan(g.util_mem));
  w.kv("temp", telemetry_or_nan(g.temp_c));
  w.kv("power_w", telemetry_or_nan(g.power_w));
  w.kv("limit_w", telemetry_or_nan(g.limit_w));
  w.kv("fan", telemetry_or_nan(g.fan_pct));
  w.kv("clk", telemetry_or_nan(g.clock_gpu_mhz));
  w.kv("clk_mem", telemetry_or_nan(g.clock_mem_mhz));
  w.kv("vram_used", static_cast<unsigned long long>(g.mem_used));
  w.kv("vram_total", static_cast<unsigned long long>(g.mem_total));
  w.kv("driver", driver);
  w.kv("vbios", g.vbios);
  w.kv("pstate", telemetry_or_nan(g.pstate));
  w.kv("clk_max", telemetry_or_nan(g.max_clock_gpu));
  w.kv("clk_mem_max", telemetry_or_nan(g.max_clock_mem));
  w.kv("enc", telemetry_or_nan(g.enc_util));
  w.kv("dec", telemetry_or_nan(g.dec_util));
  w.kv("limit_max_w", telemetry_or_nan(g.power_max_w));
  w.kv("limit_def_w", telemetry_or_nan(g.power_default_w));
  // The link member is written only when a current PCIe generation is known; generation 4 at width
  // 16 gives "PCIe 4.0 x16", and otherwise the key is absent.
  if (g.pcie_gen_cur >= 1) {
    char link[64];
    std::snprintf(link, sizeof link, "PCIe %d.0 x%d", g.pcie_gen_cur, g.pcie_width_cur);
    w.kv("link", link);
  }
  // The throttle array is always present and stays empty when the GPU reported no reasons.
  w.key("throttle").begin_array();
  if (g.has_reasons)
    for (const std::string& name : throttle_reason_names(g.clock_event_reasons)) w.value(name);
  w.end();
  w.key("procs").begin_array().end();
  w.end();
}

// Other GPUs share the NVIDIA object's leading keys, with NaN where there is no source; they have
// no driver, throttle or procs keys, and shares_ram repeats integrated.
void write_other_gpu(JsonWriter& w, const OtherGpu& g) {
  w.begin_object();
  w.kv("vendor", g.vendor);
  w.kv("name", g.name);
  w.kv("integrated", g.integrated);
  w.kv("util", g.util);
  w.kv("mem_util", NAN);
  w.kv("temp", g.temp);
  w.kv("power_w", g.power_w);
  w.kv("limit_w", NAN);
  w.kv("fan", NAN);
  w.kv("clk", NAN);
  w.kv("clk_mem", NAN);
  w.kv("vram_used", static_cast<unsigned long long>(g.vram_used));
  w.kv("vram_total", static_cast<unsigned long long>(g.vram_total));
  w.kv("shares_ram", g.integrated);
  w.end();
}

void write_disk(JsonWriter& w, const ReportDisk& rd) {
  const DiskStat& d = rd.stat;
  w.begin_object();
  w.kv("name", d.name);
  // An empty model falls back to the device name so the member is never blank.
  w.kv("model", d.model.empty() ? d.name : d.model);
  w.kv("temp", d.temp);
  w.kv("r", rd.read_bps);
  w.kv("w", rd.write_bps);
  w.kv("kind", d.kind);
  w.kv("fw", "");
  w.kv("size", static_cast<unsigned long long>(d.size));
  // A busy percent that is not above 0, NaN included, is written as 0.
  w.kv("busy", rd.busy_pct > 0 ? rd.busy_pct : 0.0);
  w.kv("riops", rd.read_iops);
  w.kv("wiops", rd.write_iops);
  w.kv("rlat", NAN);
  w.kv("wlat", NAN);
  w.kv("read_total", static_cast<unsigned long long>(d.read_bytes));
  w.kv("written_total", static_cast<unsigned long long>(d.written_bytes));
  w.kv("link", "");
  // Each volume on the disk, with the used_pct already computed for it.
  w.key("fs").begin_array();
  for (const VolumeStat& v : d.volumes) {
    w.begin_object();
    w.kv("mount", v.mount);
    w.kv("dev", v.dev);
    w.kv("type", v.type);
    w.kv("size", static_cast<unsigned long long>(v.size));
    w.kv("used", static_cast<unsigned long long>(v.used));
    w.kv("avail", static_cast<unsigned long long>(v.avail));
    w.kv("used_pct", v.used_pct);
    w.end();
  }
  w.end();
  w.key("smart").begin_object().end();
  w.end();
}

// The machine, the agent itself and the system: the keys before "cpu".
void write_head(JsonWriter& w, const MetricsReportInput& in) {
  // The format number is fixed at 1 and ts is the pass-start wall time.
  w.kv("v", 1);
  w.kv("ts", in.ts);
  w.kv("name", in.name);
  w.kv("os", kPlatformTag);
  w.kv("host", in.host);
  w.kv("kernel", in.kernel);
  w.kv("cpu_model", in.cpu_model);
  w.kv("threads", in.threads);
  w.kv("uptime", in.uptime_s);

  w.key("agent").begin_object();
  w.kv("cpu", in.agent_cpu_pct);
  w.kv("rss", static_cast<unsigned long long>(in.agent_rss));
  w.kv("interval_ms", in.interval_ms);
  w.kv("detailed", in.detailed);
  w.end();

  w.key("sys").begin_object();
  w.kv("vendor", in.vendor);
  w.kv("model", in.model);
  w.kv("board", in.board);
  w.kv("bios", in.bios);
  w.kv("bios_date", in.bios_date);
  w.kv("os", in.os_text);
  w.kv("boot", in.boot);
  // These system members have no source here and carry fixed values on every pass.
  w.kv("reboot_required", false);
  w.kv("failed", 0);
  w.kv("updates", -1);
  w.kv("sec_updates", -1);
  w.kv("hw_dump", true);
  w.kv("hw_dump_age", NAN);
  w.kv("temps_note", in.temps_note);
  w.key("failed_units").begin_array().end();
  w.end();

  // psi sits at the top level after sys and is always NaN.
  w.kv("psi", NAN);
}

// The processor packages, under "cpu".
void write_cpu_packages(JsonWriter& w, const MetricsReportInput& in) {
  w.key("list").begin_array();
  for (const ReportCpuPackage& p : in.packages) {
    w.begin_object();
    w.kv("id", p.id);
    w.kv("model", p.model);
    w.kv("cores", p.cores);
    // The thread count is the number of logical CPUs listed in the package.
    w.kv("threads", static_cast<int>(p.cpus.size()));
    w.kv("pct", p.pct);
    w.kv("temp", p.temp_c);
    w.kv("temp_crit", p.temp_crit_c);
    w.kv("freq_mhz", p.freq_mhz);
    w.kv("freq_max_mhz", p.freq_max_mhz);
    w.key("cpus").begin_array();
    for (int cpu : p.cpus) w.value(static_cast<long long>(cpu));
    w.end();
    w.end();
  }
  w.end();
}

// The processor as a whole, then its packages.
void write_cpu(JsonWriter& w, const MetricsReportInput& in) {
  w.key("cpu").begin_object();
  w.kv("pct", in.cpu_pct);
  w.kv("temp", in.cpu_temp_c);
  w.kv("temp_crit", in.cpu_temp_crit_c);
  w.kv("cores_phys", in.cores_phys);
  w.kv("cache", in.cache);
  w.kv("gov", "");
  w.kv("epp", "");
  w.kv("boost", false);
  w.kv("pstate", "");
  w.kv("fmin_hw", in.fmin_hw);
  w.kv("fmax_hw", in.fmax_hw);
  w.key("freqs").begin_array();
  // Frequencies are rounded to whole MHz; an unknown NaN stays NaN through std::round.
  for (double f : in.freqs_mhz) w.value(std::round(f));
  w.end();
  w.kv("freq_mhz", in.freq_mhz);
  w.kv("freq_max_mhz", in.freq_max_mhz);
  // The 1-, 5- and 15-minute load averages, in that order.
  w.key("load").begin_array().value(in.load[0]).value(in.load[1]).value(in.load[2]).end();
  w.key("cores").begin_array();
  for (double pct : in.core_pcts) w.value(pct);
  w.end();
  w.kv("power_w", in.cpu_power_w);
  w.kv("power_src", in.power_src);
  w.kv("hot", in.hot);
  write_cpu_packages(w, in);
  w.end();
}

// Memory.
void write_mem(JsonWriter& w, const MetricsReportInput& in) {
  w.key("mem").begin_object();
  w.kv("total", static_cast<unsigned long long>(in.mem.total));
  w.kv("used", static_cast<unsigned long long>(in.mem.used));
  w.kv("avail", static_cast<unsigned long long>(in.mem.avail));
  w.kv("cached", static_cast<unsigned long long>(in.mem.cached));
  w.kv("swap_total", static_cast<unsigned long long>(in.mem.swap_total));
  w.kv("swap_used", static_cast<unsigned long long>(in.mem.swap_used));
  w.kv("pct", in.mem_pct);
  w.kv("free", static_cast<unsigned long long>(in.mem.free));
  // Memory members with no source are written as constant zeros.
  w.kv("buffers", 0);
  w.kv("shmem", 0);
  w.kv("reclaimable", 0);
  w.kv("dirty", 0);
  w.kv("compressed", 0ULL);
  w.kv("slots", 0);
  w.key("dimms").begin_array().end();
  w.end();
}

// NVIDIA GPUs first, then the others.
void write_gpus(JsonWriter& w, const MetricsReportInput& in) {
  w.key("gpus").begin_array();
  for (const GpuTelemetry& g : in.nvidia) write_nvidia_gpu(w, g, in.nvidia_driver);
  for (const OtherGpu& g : in.other_gpus) write_other_gpu(w, g);
  w.end();
}

// Power, the day's energy and its cost.
void write_power(JsonWriter& w, const MetricsReportInput& in) {
  const ReportPower& p = in.power;
  w.key("power").begin_object();
  w.kv("cpu_w", p.cpu_w);
  w.kv("gpu_w", p.gpu_w);
  w.kv("measured_w", p.measured_w);
  w.kv("base_w", p.base_w);
  w.kv("psu_eff", p.psu_eff);
  w.kv("wall_w", p.wall_w);
  w.kv("today_kwh", p.today_kwh);
  w.kv("today_cost", p.today_cost);
  w.kv("month_cost_est", p.month_cost_est);
  w.kv("price_kwh", p.price_kwh);
  w.kv("currency", p.currency);
  w.end();
}

// Temperatures: the sensors', then each NVIDIA GPU's.
void write_temps(JsonWriter& w, const MetricsReportInput& in) {
  w.key("temps").begin_array();
  for (const TempReading& t : in.temps) {
    w.begin_object();
    w.kv("group", t.group);
    w.kv("label", t.label);
    w.kv("v", t.value);
    w.kv("crit", t.crit);
    w.kv("sock", t.sock);
    w.end();
  }
  for (const GpuTelemetry& g : in.nvidia) {
    // The negated test skips negative values and NaN alike; each GPU entry gets a fixed crit of 90
    // and sock -1, since no socket applies.
    if (!(g.temp_c >= 0)) continue;
    w.begin_object();
    w.kv("group", g.name);
    w.kv("label", "GPU");
    w.kv("v", g.temp_c);
    w.kv("crit", 90.0);
    w.kv("sock", -1);
    w.end();
  }
  w.end();
}

// Fans: the sensors' in RPM, then each NVIDIA GPU's in percent.
void write_fans(JsonWriter& w, const MetricsReportInput& in) {
  w.key("fans").begin_array();
  for (const FanReading& f : in.fans) {
    if (!(f.rpm < 20000)) continue;  // also drops unknown speeds
    w.begin_object();
    w.kv("label", f.label);
    w.kv("rpm", f.rpm);
    w.end();
  }
  for (const GpuTelemetry& g : in.nvidia) {
    // GPU fans are listed in percent, not RPM, and only when the value is 0 or more.
    if (!(g.fan_pct >= 0)) continue;
    w.begin_object();
    w.kv("label", g.name);
    w.kv("pct", g.fan_pct);
    w.end();
  }
  w.end();
}

// Disks.
void write_disks(JsonWriter& w, const MetricsReportInput& in) {
  w.key("disks").begin_array();
  for (const ReportDisk& d : in.disks) write_disk(w, d);
  w.end();
}

// Network interfaces.
void write_net(JsonWriter& w, const MetricsReportInput& in) {
  w.key("net").begin_array();
  for (const ReportNet& rn : in.net) {
    const NetIf& n = rn.nic;
    w.begin_object();
    w.kv("name", n.name);
    w.kv("rx", rn.rx_bps);
    w.kv("tx", rn.tx_bps);
    w.kv("rx_total", static_cast<unsigned long long>(n.rx_bytes));
    w.kv("tx_total", static_cast<unsigned long long>(n.tx_bytes));
    w.kv("up", n.up);
    // wifi is true only when the interface kind is exactly "wifi".
    w.kv("wifi", n.kind == "wifi");
    w.kv("speed", n.speed_mbps);
    w.key("ips").begin_array();
    for (const std::string& ip : n.ips) w.value(ip);
    w.end();
    w.end();
  }
  w.end();
}

// Batteries.
void write_battery(JsonWriter& w, const MetricsReportInput& in) {
  w.key("battery").begin_array();
  for (const BatteryInfo& b : in.battery) {
    w.begin_object();
    w.kv("pct", b.pct);
    w.kv("status", b.status);
    w.kv("health", b.health);
    w.kv("power_w", b.power_w);
    w.end();
  }
  w.end();
}

// The insights of this pass.
void write_insights(JsonWriter& w, const MetricsReportInput& in) {
  w.key("insights").begin_array();
  for (const Insight& i : in.insights) {
    w.begin_object();
    w.kv("lvl", i.lvl);
    w.kv("text", i.text);
    w.end();
  }
  w.end();
}

}  // namespace

// Bit i maps to kNames[i]; only the nine low bits are examined, so higher bits are ignored, and
// reasons 0x5 yields the first and third names.
std::vector<std::string> throttle_reason_names(uint64_t reasons) {
  static const char* const kNames[] = {
      "repaus",          "setare aplicație",       "limită de putere",
      "frână hardware",  "sincronizare",           "temperatură (software)",
      "temperatură (hardware)", "frână de la sursă", "setări afișare"};
  std::vector<std::string> out;
  for (size_t bit = 0; bit < std::size(kNames); ++bit)
    if (reasons & (uint64_t{1} << bit)) out.emplace_back(kNames[bit]);
  return out;
}

// Reserving 8192 bytes up front spares most regrowth of the buffer while a typical report is
// built.
std::string write_metrics_report(const MetricsReportInput& in) {
  JsonWriter w;
  w.reserve(8192);
  w.begin_object();
  write_head(w, in);
  write_cpu(w, in);
  write_mem(w, in);
  write_gpus(w, in);
  write_power(w, in);
  write_temps(w, in);
  write_fans(w, in);
  write_disks(w, in);
  write_net(w, in);
  write_battery(w, in);
  // On light passes both lists are empty and are still written as empty arrays, keeping the keys
  // present.
  write_processes(w, "procs", in.procs);
  write_processes(w, "procs_mem", in.procs_mem);
  write_insights(w, in);
  w.end();
  // take hands over the finished text; the writer is not used afterwards.
  return w.take();
}

}  // namespace orvel::agent
