// The guard's limits: what it watches, its temperature, memory and
// filesystem thresholds, notifications and the keep time of acknowledged
// alerts, plus throttle, stop and process settings that are validated and
// shown but acted on by nothing (the guard here only raises alerts).
//
// Limits come from the defaults below, then the configuration file (every key
// the entry point does not know itself goes to GuardConfig::set), then
// limits.conf in the state folder, which holds what the user changed from the
// dashboard. A GuardConfig is a plain value with no lock: whoever shares one
// guards it.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvel::agent {

// Temperatures are °C, times seconds, percentages 0..100. The four fields
// that accept "auto" store it as 0: the guard then takes the limit from the
// processor's reported critical temperature.
struct GuardConfig {
  bool guard = true;
  double pause_cpu_temp = 0;  // auto
  double pause_gpu_temp = 88;
  double pause_disk_temp = 80;
  bool pause_cpu_on = true;
  bool pause_gpu_on = true;
  bool pause_disk_on = true;
  std::string throttle = "auto";
  double throttle_temp = 0;     // auto
  double throttle_release = 0;  // auto
  int pause_after_s = 30;
  int resume_after_s = 60;
  double resume_margin = 8;
  bool stop = true;
  std::string stop_action = "slow";
  double stop_cpu_temp = 0;  // auto
  double stop_gpu_temp = 91;
  double stop_disk_temp = 83;
  bool stop_cpu_on = true;
  bool stop_gpu_on = true;
  bool stop_disk_on = true;
  int stop_after_s = 10;
  int slow_pct = 50;
  std::vector<std::string> pause_slices = {"research.slice"};
  bool pause_heavy = true;
  double heavy_cpu = 100;
  std::vector<std::string> protect;
  double ram_alert_pct = 5;
  double disk_full_pct = 97;
  bool notify = true;
  int alert_keep_days = 4;

  // Applies one `key = value` (exact, case-sensitive key). False, with
  // nothing changed, for an unknown key or a refused value. The value is not
  // trimmed: callers trim.
  bool set(std::string_view key, std::string_view value);

  // The text form of one of the guard_limit_keys ("on"/"off", the word, "auto"
  // or shortest_number_text of the number); "" for any other key.
  std::string value_text(std::string_view key) const;
};

// The keys the dashboard may change, in the order of limits.conf and of the
// status objects.
inline constexpr std::array<const char*, 25> guard_limit_keys = {
    "guard",          "throttle",       "throttle_temp", "throttle_release", "pause_cpu_on",
    "pause_cpu_temp", "pause_gpu_on",   "pause_gpu_temp", "pause_disk_on",   "pause_disk_temp",
    "pause_after_s",  "resume_after_s", "stop",          "stop_action",      "stop_cpu_on",
    "stop_cpu_temp",  "stop_gpu_on",    "stop_gpu_temp", "stop_disk_on",     "stop_disk_temp",
    "stop_after_s",   "slow_pct",       "ram_alert_pct", "disk_full_pct",    "notify"};

bool is_guard_limit_key(std::string_view key);

// Exact words: 1 on da yes true / 0 no nu off false. Anything else: nullopt.
std::optional<bool> parse_bool(std::string_view text);
// The whole text as strtod reads it (parse_strtod_whole_finite: leading
// white space allowed, nothing may follow; decimal, exponent and hex forms;
// no NaN or infinity), within [low, high].
std::optional<double> parse_number_in(std::string_view text, double low, double high);
// parse_number_in, then truncated toward zero (the range is checked first).
std::optional<int> parse_int_in(std::string_view text, double low, double high);
// A limit's number as the shortest text, in fixed notation, that reads back
// as exactly the same value ("88", "85.5", "85.1234567"): the one form in
// which a limit is stored in limits.conf, stated and applied, so that the
// text a user reads is the limit in force, also after a restart.
std::string shortest_number_text(double value);
// "auto" for a value ≤ 0 when auto is allowed, else shortest_number_text.
std::string number_or_auto(double value, bool auto_allowed);
// Cut at ",", pieces trimmed, empty pieces dropped.
std::vector<std::string> split_list(std::string_view text);

// One limit the dashboard sets: its key and its value, both decoded, the
// value trimmed.
struct LimitSetting {
  std::string key;
  std::string value;
};

// Applies the dashboard's settings to *limits in their order, all or
// nothing. Returns "" on success, else the message for the user about the
// first that fails (an unknown key, or a refused value), with *limits
// unchanged. Only guard_limit_keys are accepted.
std::string apply_limit_settings(const std::vector<LimitSetting>& settings, GuardConfig* limits);

// limits.conf: a header line, then "key = value" for each dashboard key whose
// text in `current` differs from `base`. Lines end with LF.
std::string limits_conf_text(const GuardConfig& current, const GuardConfig& base);
// Replaces limits.conf whole (the old file stays when this fails); "" or the
// error text.
std::string write_limits_conf(const std::string& path, const GuardConfig& current,
                              const GuardConfig& base);
// Applies the "key = value" lines of a limits.conf text to *limits; comment,
// empty and refused lines are skipped silently.
void apply_limits_conf_text(std::string_view text, GuardConfig* limits);
// The same for the file at `path`; a missing file changes nothing.
void read_limits_conf(const std::string& path, GuardConfig* limits);

std::string limits_conf_path(const std::string& state_dir);

}  // namespace orvel::agent
