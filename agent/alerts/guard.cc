#include "agent/alerts/guard.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "agent/core/event_log.h"
#include "agent/core/problem_log.h"
#include "common/json/json_writer.h"
#include "common/platform_tag.h"
#include "platform/atomic_file.h"

namespace orvel::agent {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kRamLowHoldS = 20;
const AlertKind kRamKind{AlertFamily::kRam, {}};

struct Sensor {
  const char* key;
  const char* label;
  double value;
  double limit;
  bool watched;
};

// A limit as it is in force and as limits.conf and the status state it,
// with its decimals after a comma, never rounded.
std::string limit_text(double limit) {
  std::string out = shortest_number_text(limit);
  std::replace(out.begin(), out.end(), '.', ',');
  return out;
}

// A non-negative number's fixed-point text rounded, half up, to `decimals`
// decimals: its whole part and those decimals, the point left out.
struct Rounded {
  std::string whole;
  std::string decimals;
};

Rounded round_fixed_text(const std::string& text, size_t decimals) {
  const size_t point = text.find('.');
  Rounded r{text.substr(0, point), point == std::string::npos ? std::string() : text.substr(point + 1)};
  const bool up = r.decimals.size() > decimals && r.decimals[decimals] >= '5';
  r.decimals.resize(decimals, '0');
  if (!up) return r;
  std::string digits = r.whole + r.decimals;
  size_t i = digits.size();
  while (i > 0 && digits[i - 1] == '9') digits[--i] = '0';
  if (i == 0) {
    digits.insert(digits.begin(), '1');
  } else {
    ++digits[i - 1];
  }
  r.whole = digits.substr(0, digits.size() - decimals);
  r.decimals = digits.substr(digits.size() - decimals);
  return r;
}

// Whether a rounded reading is at or over the limit's text (both
// non-negative, the limit with a decimal comma), compared as decimals.
bool at_or_over(const Rounded& reading, const std::string& limit) {
  const size_t comma = limit.find(',');
  const std::string whole = limit.substr(0, comma);
  if (reading.whole.size() != whole.size()) return reading.whole.size() > whole.size();
  if (reading.whole != whole) return reading.whole > whole;
  std::string mine = reading.decimals;
  std::string theirs = comma == std::string::npos ? std::string() : limit.substr(comma + 1);
  const size_t n = std::max(mine.size(), theirs.size());
  mine.resize(n, '0');
  theirs.resize(n, '0');
  return mine >= theirs;
}

// The reading beside the limit it passed, rounded to the fewest decimals
// (up to the limit's) that still read at or over the limit: 86 over
// 85,1234567 reads "86", 85,2 "85,2", 85,44 over 85,4 "85,4". It is rounded
// from its own shortest text, which reads back as the reading, not from the
// double: a reading equal to 64.01 (a hair off 64.01 as a double) reads
// "64,01". Rounded to the limit's decimals, a reading at or over the limit
// always reads at or over it.
std::string reading_text(double value, const std::string& limit) {
  const size_t comma = limit.find(',');
  const size_t most = comma == std::string::npos ? 0 : limit.size() - comma - 1;
  const std::string text = shortest_number_text(value);
  if (!std::isfinite(value) || value < 0 || limit.starts_with('-') || text.empty()) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.*f", static_cast<int>(std::min<size_t>(most, 20)), value);
    std::string out = buf;
    std::replace(out.begin(), out.end(), '.', ',');
    return out;
  }
  Rounded r;
  for (size_t decimals = 0; decimals <= most; ++decimals) {
    r = round_fixed_text(text, decimals);
    if (at_or_over(r, limit)) break;
  }
  return r.decimals.empty() ? r.whole : r.whole + "," + r.decimals;
}

void write_limit_texts(JsonWriter& w, const char* name, const GuardConfig& limits) {
  w.key(name).begin_object();
  for (const char* key : guard_limit_keys) w.kv(key, limits.value_text(key));
  w.end();
}

}  // namespace

Guard::Guard(const GuardConfig& current, const GuardConfig& base, AlertStore& store, const std::string& state_dir,
             EventLog& events, const std::string& host, AgentClock& clock, NotifyFn notify)
    : current_(current),
      base_(base),
      limits_path_(limits_conf_path(state_dir)),
      events_(events),
      store_(store),
      host_(host),
      clock_(clock),
      notify_(std::move(notify)) {}

bool Guard::notify_on() const {
  std::lock_guard lock(mutex_);
  return current_.notify;
}

GuardConfig Guard::current_limits() const {
  std::lock_guard lock(mutex_);
  return current_;
}

double Guard::pause_cpu_limit() const {
  return current_.pause_cpu_temp > 0 ? current_.pause_cpu_temp : cpu_crit_;
}

double Guard::stop_cpu_limit() const { return current_.stop_cpu_temp > 0 ? current_.stop_cpu_temp : cpu_crit_ + 2; }

void Guard::evaluate_temperatures(const GuardInputs& in, double now) {
  const Sensor sensors[] = {
      {"cpu", "Procesorul", in.cpu_temp, pause_cpu_limit(), current_.pause_cpu_on},
      {"gpu", "Placa video", in.gpu_temp, current_.pause_gpu_temp, current_.pause_gpu_on},
      {"disk", "Discul", in.disk_temp, current_.pause_disk_temp, current_.pause_disk_on},
  };
  bool held = false;
  for (const Sensor& s : sensors) {
    const bool over = s.watched && !std::isnan(s.value) && s.value >= s.limit;
    if (!over) {
      hot_since_.erase(s.key);
      continue;
    }
    const double since = hot_since_.try_emplace(s.key, now).first->second;
    // A sensor over its limit for less than the hold time is not held, and
    // does not hold off a cool-down either.
    if (now - since < current_.pause_after_s) continue;
    held = true;
    if (tripped_) continue;  // one temperature alert at a time
    const std::string limit = limit_text(s.limit);
    char text[200];
    std::snprintf(text, sizeof text,
                  "%s e la %s°C de %d s (limita %s°C). Închide programele grele sau verifică răcirea.", s.label,
                  reading_text(s.value, limit).c_str(), current_.pause_after_s, limit.c_str());
    reason_ = text;
    alert_id_ = store_.add(AlertLevel::kCrit, {AlertFamily::kHot, s.key}, reason_, "");
    if (current_.notify) notify_("⚠ " + host_ + ": prea cald", reason_, true);
    tripped_ = true;
  }
  if (!tripped_) return;
  if (held) {
    // A renewed hold restarts the cool-down: the alert is resolved only after
    // resume_after_s without any hold, measured from the last one.
    cool_since_ = 0;
    return;
  }
  if (cool_since_ == 0) cool_since_ = now;
  if (now - cool_since_ >= current_.resume_after_s) {
    store_.resolve(alert_id_, "S-a răcit.");
    tripped_ = false;
    alert_id_ = 0;
  }
}

void Guard::evaluate_memory(const GuardInputs& in, double now) {
  bool low = false;
  if (in.mem_total != 0) {
    const double avail_pct = static_cast<double>(in.mem_avail) * 100.0 / static_cast<double>(in.mem_total);
    low = current_.ram_alert_pct > avail_pct;
  }
  if (!low) {
    ram_low_since_ = 0;
    if (const int64_t id = store_.open_id_by_kind(kRamKind); id != 0) store_.resolve(id, "RAM-ul s-a eliberat.");
    return;
  }
  if (ram_low_since_ == 0) ram_low_since_ = now;
  if (now - ram_low_since_ > kRamLowHoldS && store_.open_id_by_kind(kRamKind) == 0) {
    store_.add(AlertLevel::kCrit, kRamKind, "RAM aproape terminat: programele pot începe să se blocheze.", "");
    if (current_.notify) notify_("⚠ " + host_ + ": RAM aproape plin", "Închide din programe.", true);
  }
}

void Guard::evaluate_filesystems(const GuardInputs& in) {
  for (const FilesystemUse& fs : in.filesystems) {
    const AlertKind kind{AlertFamily::kDiskFull, fs.mount};
    const int64_t open_id = store_.open_id_by_kind(kind);
    if (fs.used_pct >= current_.disk_full_pct) {  // false for NaN
      if (open_id != 0) continue;
      char text[64];
      std::snprintf(text, sizeof text, " e plin %.0f%%.", fs.used_pct);
      store_.add(AlertLevel::kWarn, kind, fs.mount + text, "");
    } else if (open_id != 0) {
      store_.resolve(open_id, fs.mount + " are din nou loc.");
    }
  }
  // A file system that was unmounted never reports again: its alert would
  // stay open for ever. Only a mount known to be gone closes it; one that is
  // mounted but could not be measured this pass keeps its alert.
  if (!in.mount_points) return;
  for (const Alert& a : store_.alerts()) {
    if (a.resolved_t != 0 || a.kind.family != AlertFamily::kDiskFull) continue;
    const std::string& mount = a.kind.detail;
    if (std::find(in.mount_points->begin(), in.mount_points->end(), mount) != in.mount_points->end()) continue;
    store_.resolve(a.id, mount + " nu mai este montat.");
  }
}

void guard_evaluate(Guard& guard, const GuardInputs& inputs) {
  std::lock_guard lock(guard.mutex_);
  if (inputs.cpu_temp_crit > 0) guard.cpu_crit_ = inputs.cpu_temp_crit;
  // Switched off, everything freezes: timers, the trip and open alerts.
  if (!guard.current_.guard) return;
  const double now = guard.clock_.wall_s();
  guard.evaluate_temperatures(inputs, now);
  guard.evaluate_memory(inputs, now);
  guard.evaluate_filesystems(inputs);
}

std::string guard_status_json(const Guard& guard) {
  std::lock_guard lock(guard.mutex_);
  const GuardConfig& c = guard.current_;
  JsonWriter w;
  w.begin_object();
  w.kv("enabled", c.guard);
  w.kv("alerts_only", true);
  w.kv("os", kPlatformTag);
  w.kv("cpu_temp", guard.pause_cpu_limit());
  w.kv("gpu_temp", c.pause_gpu_temp);
  w.kv("disk_temp", c.pause_disk_temp);
  w.kv("after_s", c.pause_after_s);
  w.kv("resume_s", c.resume_after_s);
  w.kv("cool", c.resume_margin);
  w.kv("tripped", guard.tripped_);
  w.kv("reason", guard.tripped_ ? guard.reason_ : std::string());
  w.key("slices").begin_array().end();
  w.key("throttle").begin_object();
  w.kv("mode", "off");
  w.kv("writable", false);
  w.kv("level", 0);
  w.kv("levels", 5);
  w.kv("cap_mhz", kNaN);
  w.kv("max_mhz", kNaN);
  w.kv("temp", kNaN);
  w.kv("release", kNaN);
  w.kv("pause", guard.pause_cpu_limit());
  w.kv("crit", guard.cpu_crit_);
  w.kv("cpu_model", guard.cpu_model_);
  w.end();
  w.key("pause_on").begin_object();
  w.kv("cpu", c.pause_cpu_on);
  w.kv("gpu", c.pause_gpu_on);
  w.kv("disk", c.pause_disk_on);
  w.end();
  w.key("stop").begin_object();
  w.kv("on", false);
  w.kv("action", c.stop_action);
  w.kv("cpu", guard.stop_cpu_limit());
  w.kv("gpu", c.stop_gpu_temp);
  w.kv("disk", c.stop_disk_temp);
  w.kv("cpu_on", false);
  w.kv("gpu_on", false);
  w.kv("disk_on", false);
  w.kv("after_s", c.stop_after_s);
  w.kv("slow_pct", c.slow_pct);
  w.key("slowed").begin_array().end();
  w.end();
  write_limit_texts(w, "cfg", c);
  write_limit_texts(w, "base", guard.base_);
  w.kv("ram_pct", c.ram_alert_pct);
  w.kv("disk_full_pct", c.disk_full_pct);
  w.kv("notify", c.notify);
  w.key("paused").begin_array().end();
  w.end();
  return w.take();
}

// The user's own change goes to the journal as a note; an alert would ask
// them to acknowledge what they just did. Its key is its own, so that it
// never reads as a start of the agent.
void Guard::note_limits_change(const std::string& text) const {
  events_.append_note(clock_.wall_s(), "info", "limits", text);
}

std::string apply_limits(Guard& guard, const std::vector<LimitSetting>& settings) {
  std::lock_guard lock(guard.mutex_);
  const std::string error = apply_limit_settings(settings, &guard.current_);
  if (!error.empty()) return error;
  guard.note_limits_change("Limitele au fost schimbate din aplicație.");
  // A file that cannot be written leaves the new limits in force until the
  // agent stops, and the old file for the next start: the user is told.
  const std::string save_error = write_limits_conf(guard.limits_path_, guard.current_, guard.base_);
  if (save_error.empty()) return "";
  const std::string message = "Limitele noi se aplică până la oprirea agentului, dar nu au putut fi salvate: " + save_error;
  report_agent_problem(message);
  return message;
}

std::string reset_limits(Guard& guard) {
  std::lock_guard lock(guard.mutex_);
  guard.current_ = guard.base_;
  guard.note_limits_change("Limitele au revenit la valorile din orvel.conf.");
  const std::string remove_error = remove_file(guard.limits_path_);
  if (remove_error.empty()) return "";
  const std::string message =
      "Limitele din orvel.conf se aplică până la oprirea agentului, dar limits.conf nu a putut fi șters: " + remove_error;
  report_agent_problem(message);
  return message;
}

}  // namespace orvel::agent
