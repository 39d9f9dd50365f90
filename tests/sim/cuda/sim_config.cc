/*
 * Parses a "key=value;key=value" string into Config. Items are split on ';' and trimmed, split at
 * their first '=', and stored in raw, where a repeated key keeps its last value. Typed fields are
 * then filled from raw. Device fields are read through Config::value, so "dev<N>.key" overrides
 * "key", while global fields read their plain key only. A key that is not given leaves the struct
 * default. The first bad value returns false with "bad value for <key>", leaving c partly filled.
 */
#include "tests/sim/cuda/sim_config.h"

#include <cstdlib>
#include <sstream>

namespace simcuda {

namespace {

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// Items are trimmed and empty ones dropped: "a,,b ," gives {"a", "b"}.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::string item;
  std::istringstream in(s);
  while (std::getline(in, item, sep)) {
    item = trim(item);
    if (!item.empty()) out.push_back(item);
  }
  return out;
}

bool to_i64(const std::string& s, long long& v) {
  if (s.empty()) return false;
  char* end = nullptr;
  // Base 0 takes "0x2b" as hex and a leading 0 as octal. The whole string must be used up, so
  // "12MB" fails.
  v = std::strtoll(s.c_str(), &end, 0);
  return end && *end == '\0';
}

}  // namespace

std::string Config::value(int dev, const std::string& key) const {
  // A device key with an empty value is returned as "", and callers treat that as unset.
  auto it = raw.find("dev" + std::to_string(dev) + "." + key);
  if (it != raw.end()) return it->second;
  it = raw.find(key);
  return it == raw.end() ? std::string() : it->second;
}

bool parse_config(const std::string& text, Config& c, std::string& error) {
  c = Config{};
  for (const std::string& kv : split(text, ';')) {
    size_t eq = kv.find('=');
    if (eq == std::string::npos) {
      error = "expected key=value: " + kv;
      return false;
    }
    // Only the first '=' splits, so "a=b=c" stores key "a" with value "b=c".
    c.raw[trim(kv.substr(0, eq))] = trim(kv.substr(eq + 1));
  }
  auto bad = [&](const std::string& key) {
    error = "bad value for " + key;
    return false;
  };
  auto integer = [&](int dev, const std::string& key, auto& out) {
    // A negative dev reads the global key only; count() is checked first so that operator[] does
    // not insert the key. An empty value leaves out untouched and succeeds. The value is narrowed
    // to out's own type.
    std::string v = dev < 0 ? (c.raw.count(key) ? c.raw[key] : "") : c.value(dev, key);
    if (v.empty()) return true;
    long long n = 0;
    if (!to_i64(v, n)) return bad(key);
    out = static_cast<std::remove_reference_t<decltype(out)>>(n);
    return true;
  };

  if (!integer(-1, "devices", c.device_count) || c.device_count < 0) return bad("devices");
  if (!integer(-1, "driver_version", c.driver_version)) return false;
  for (int d = 0; d < c.device_count; ++d) {
    DeviceConfig dc;
    if (std::string v = c.value(d, "name"); !v.empty()) dc.name = v;
    if (std::string v = c.value(d, "cc"); !v.empty()) {
      size_t dot = v.find('.');
      long long major = 0, minor = 0;
      if (dot == std::string::npos || !to_i64(v.substr(0, dot), major) ||
          !to_i64(v.substr(dot + 1), minor))
        return bad("cc");
      dc.cc_major = static_cast<int>(major);
      dc.cc_minor = static_cast<int>(minor);
    }
    if (std::string v = c.value(d, "max_ptx"); !v.empty()) {
      size_t dot = v.find('.');
      long long major = 0, minor = 0;
      if (dot == std::string::npos || !to_i64(v.substr(0, dot), major) ||
          !to_i64(v.substr(dot + 1), minor))
        return bad("max_ptx");
      // "7.8" becomes 78, matching the default 84 for 8.4.
      dc.max_ptx = static_cast<int>(major * 10 + minor);
    }
    int sms = 4;
    if (!integer(d, "sms", sms) || sms < 0) return bad("sms");
    if (std::string v = c.value(d, "sm_ids"); !v.empty()) {
      for (const std::string& id : split(v, ',')) {
        long long n = 0;
        if (!to_i64(id, n)) return bad("sm_ids");
        dc.sm_ids.push_back(static_cast<int>(n));
      }
    } else {
      for (int i = 0; i < sms; ++i) dc.sm_ids.push_back(i);
    }
    // -1 marks "not given", because integer leaves mb alone when the key is unset. mem_total_mb=2
    // gives 2 << 20 bytes. The exact byte keys are read afterwards, so they win over the megabyte
    // keys.
    long long mb = -1;
    if (!integer(d, "clock_khz", dc.clock_khz) || !integer(d, "mem_clock_khz", dc.mem_clock_khz) ||
        !integer(d, "bus_width", dc.bus_width) || !integer(d, "l2_bytes", dc.l2_bytes) ||
        !integer(d, "pci_bus", dc.pci_bus) || !integer(d, "pci_dev", dc.pci_dev) ||
        !integer(d, "occupancy", dc.occupancy))
      return false;
    if (!integer(d, "mem_total_mb", mb)) return false;
    if (mb >= 0) dc.mem_total_bytes = static_cast<std::uint64_t>(mb) << 20;
    mb = -1;
    if (!integer(d, "mem_free_mb", mb)) return false;
    if (mb >= 0) dc.mem_free_bytes = static_cast<std::uint64_t>(mb) << 20;
    if (!integer(d, "mem_total_bytes", dc.mem_total_bytes) ||
        !integer(d, "mem_free_bytes", dc.mem_free_bytes))
      return false;
    // occ.<kernel>: the global keys first, so that this device's own win.
    for (const std::string& prefix : {std::string(), "dev" + std::to_string(d) + "."}) {
      for (const auto& [key, value] : c.raw) {
        if (key.rfind(prefix + "occ.", 0) != 0) continue;
        long long n = 0;
        if (!to_i64(value, n)) return bad(key);
        dc.occupancy_by_kernel[key.substr(prefix.size() + 4)] = static_cast<int>(n);
      }
    }
    if (std::string v = c.value(d, "attr_fail"); !v.empty()) {
      for (const std::string& a : split(v, ',')) {
        long long n = 0;
        if (!to_i64(a, n)) return bad("attr_fail");
        dc.failing_attributes.insert(static_cast<int>(n));
      }
    }
    if (std::string v = c.value(d, "exec"); !v.empty()) {
      if (v != "ptx" && v != "emu") return bad("exec");
      dc.exec_ptx = v == "ptx";
    }
    c.devices.push_back(std::move(dc));
  }

  if (auto it = c.raw.find("fail"); it != c.raw.end()) {
    for (const std::string& rule : split(it->second, ',')) {
      // The code is read after the last ':', and an optional "#n" sets which call fails:
      // "cuMemAlloc_v2#3:2" gives name cuMemAlloc_v2, call 3, code 2. A repeated name keeps its
      // last rule.
      size_t colon = rule.rfind(':');
      long long code = 0;
      if (colon == std::string::npos || !to_i64(rule.substr(colon + 1), code)) return bad("fail");
      std::string name = rule.substr(0, colon);
      FailRule fr;
      fr.code = static_cast<int>(code);
      if (size_t hash = name.find('#'); hash != std::string::npos) {
        long long n = 0;
        if (!to_i64(name.substr(hash + 1), n) || n < 1) return bad("fail");
        fr.call = static_cast<std::uint64_t>(n);
        name = name.substr(0, hash);
      }
      c.fail[name] = fr;
    }
  }
  if (auto it = c.raw.find("hide"); it != c.raw.end())
    for (const std::string& k : split(it->second, ',')) c.hidden_kernels.insert(k);
  if (auto it = c.raw.find("ptx_reject"); it != c.raw.end())
    for (const std::string& k : split(it->second, ',')) c.rejected_targets.insert(k);
  // n is reused below for the "after:" count.
  long long n = 0;
  if (auto it = c.raw.find("alloc_fail_above_mb"); it != c.raw.end()) {
    if (!to_i64(it->second, n) || n < 0) return bad("alloc_fail_above_mb");
    c.alloc_fail_above_bytes = static_cast<std::uint64_t>(n) << 20;
  }
  if (!integer(-1, "alloc_fail_after", c.alloc_fail_after) ||
      !integer(-1, "launch_delay_ms", c.launch_delay_ms) || !integer(-1, "iters_cap", c.iters_cap) ||
      !integer(-1, "fault_sm", c.fault_sm))
    return false;
  // Only the exact value "1" turns this on.
  if (auto it = c.raw.find("unterminated"); it != c.raw.end()) c.unterminated = it->second == "1";
  if (auto it = c.raw.find("fault"); it != c.raw.end()) {
    const std::string& f = it->second;
    if (f == "corrupt") c.fault = FaultKind::Corrupt;
    else if (f == "crash") c.fault = FaultKind::Crash;
    else if (f == "hang") c.fault = FaultKind::Hang;
    else if (f == "abort") c.fault = FaultKind::Abort;
    else if (f == "none" || f.empty()) c.fault = FaultKind::None;
    else return bad("fault");
  }
  if (auto it = c.raw.find("fault_when"); it != c.raw.end()) {
    const std::string& w = it->second;
    if (w == "always") {
      c.fault_when = FaultWhen::Always;
    } else if (w == "isolated") {
      c.fault_when = FaultWhen::Isolated;
    } else if (w.rfind("after:", 0) == 0 && to_i64(w.substr(6), n) && n >= 0) {
      c.fault_when = FaultWhen::After;
      c.fault_after = static_cast<std::uint64_t>(n);
    } else {
      return bad("fault_when");
    }
  }
  if (auto it = c.raw.find("fault_kernels"); it != c.raw.end()) {
    for (const std::string& k : split(it->second, ',')) c.fault_kernels.insert(k);
  } else {
    c.fault_kernels = {"og_alu", "og_smem", "og_tex", "og_sgemm", "og_tensor", "og_gemm",
                       "og_gemm_async"};
  }
  if (auto it = c.raw.find("pcie"); it != c.raw.end()) {
    if (it->second != "skip4k" && it->second != "flip" && !it->second.empty()) return bad("pcie");
    c.pcie = it->second;
  }
  return true;
}

}  // namespace simcuda
