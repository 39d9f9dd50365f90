/*
 * Keeps the alert list in memory and mirrors it to a one-object-per-line file. Load reads the file
 * once and seeds last_id_ from it. Each mutating method changes the list under the mutex, prunes
 * where alerts can age out, and calls save to rewrite the whole file atomically. Readers copy or
 * format the list under the same mutex. Ids come from wall-clock milliseconds but are always
 * forced above last_id_.
 */
#include "agent/alerts/alert_store.h"

#include <algorithm>
#include <climits>

#include "agent/core/agent_files.h"
#include "agent/core/problem_log.h"
#include "common/base/num_parse.h"
#include "common/base/text.h"
#include "common/json/flat_json.h"
#include "common/json/json_writer.h"
#include "platform/atomic_file.h"

namespace orvel::agent {
namespace {

// 1 January 10000 in milliseconds. A larger (or non-positive) id in the file
// is corrupt: no clock made it, and taking it as the last id could make the
// next one overflow. Ids given out stay below INT64_MAX with room to spare.
constexpr int64_t kIdCeiling = 253402300800000;

// Every field is written, defaults included, so a line that load reads back gives the same values.
void write_alert(JsonWriter& w, const Alert& a) {
  w.begin_object();
  w.kv("id", static_cast<long long>(a.id));
  w.kv("t", a.t);
  w.kv("lvl", level_text(a));
  w.kv("kind", to_text(a.kind));
  w.kv("text", a.text);
  w.kv("paused", a.paused);
  w.kv("acked", a.acked);
  w.kv("ack_t", a.ack_t);
  w.kv("resolved_t", a.resolved_t);
  w.kv("resolved_text", a.resolved_text);
  w.end();
}

// A missing key reads as "", so an older line lacking a field still loads, with that field empty.
std::string text_field(std::string_view line, std::string_view key) {
  return json_field(line, key).value_or("");
}

// A missing key reads as 0, which for resolved_t means the alert is still open.
double number_field(std::string_view line, std::string_view key) {
  const std::optional<std::string> raw = json_field(line, key);
  return raw ? parse_double(raw->c_str()) : 0.0;
}

}  // namespace

std::string level_text(const Alert& a) { return a.lvl == AlertLevel::kOther ? a.other_lvl : to_text(a.lvl); }

AlertStore::AlertStore(AgentClock& clock) : clock_(clock) {}

void AlertStore::load(const std::string& path, int keep_days) {
  std::lock_guard lock(mutex_);
  path_ = path;
  keep_days_ = keep_days;
  std::string data;
  // A file grown past its cap keeps the alerts before it: they are loaded
  // and written back below.
  read_agent_records(path, kMaxAlertsFileBytes, &data);
  std::vector<std::string> lines = split_lines(data);
  // Every line is written whole and ends with its line end; a last line
  // without one that is not a complete object was cut off by a crash or a
  // full disk.
  if (!lines.empty() && !data.ends_with('\n')) {
    // Trimmed, so trailing whitespace does not hide a closing brace.
    const std::string last = trim(lines.back());
    if (!last.ends_with('}')) lines.pop_back();
  }
  for (const std::string& line : lines) {
    const std::optional<std::string> id_text = json_field(line, "id");
    if (!id_text) continue;
    Alert a;
    a.id = parse_ll(id_text->c_str());
    // Only ids in 1..kIdCeiling are kept, so last_id_ + 1 in add cannot overflow.
    if (a.id <= 0 || a.id > kIdCeiling) continue;
    a.t = number_field(line, "t");
    const std::string lvl = text_field(line, "lvl");
    a.lvl = parse_alert_level(lvl).value_or(AlertLevel::kOther);
    // The raw text is kept so that level_text writes an unknown level back exactly as it was read.
    if (a.lvl == AlertLevel::kOther) a.other_lvl = lvl;
    a.kind = parse_alert_kind(text_field(line, "kind"));
    a.text = text_field(line, "text");
    a.paused = text_field(line, "paused");
    // Only a literal true counts; a missing field compares unequal and leaves the alert
    // unacknowledged.
    a.acked = json_field(line, "acked") == "true";
    a.ack_t = number_field(line, "ack_t");
    a.resolved_t = number_field(line, "resolved_t");
    a.resolved_text = text_field(line, "resolved_text");
    last_id_ = std::max(last_id_, a.id);
    alerts_.push_back(std::move(a));
  }
  prune();
  save();
}

int64_t AlertStore::add(AlertLevel lvl, const AlertKind& kind, std::string_view text, std::string_view paused) {
  std::lock_guard lock(mutex_);
  const double now = clock_.wall_s();
  // The wall time in milliseconds, kept within the range load accepts.
  const int64_t candidate = clamp_to_ll(now * 1000.0, 1, kIdCeiling, 1);
  // Two adds in the same millisecond, both at 1000 ms, get 1000 and 1001; a clock that went back
  // still gets last_id_ + 1.
  const int64_t id = std::max(candidate, last_id_ + 1);
  last_id_ = id;
  Alert a;
  a.id = id;
  a.t = now;
  a.lvl = lvl;
  a.kind = kind;
  a.text = text;
  a.paused = paused;
  alerts_.push_back(std::move(a));
  prune();
  save();
  return id;
}

void AlertStore::resolve(int64_t id, std::string_view text) {
  std::lock_guard lock(mutex_);
  const double now = clock_.wall_s();
  for (Alert& a : alerts_) {
    // An already resolved alert keeps its first resolution time and text.
    if (a.id == id && a.resolved_t == 0) {
      a.resolved_t = now;
      a.resolved_text = text;
    }
  }
  save();
}

void AlertStore::resolve_kind(const AlertKind& kind, std::string_view text) {
  std::lock_guard lock(mutex_);
  const double now = clock_.wall_s();
  bool changed = false;
  for (Alert& a : alerts_) {
    if (a.kind == kind && a.resolved_t == 0) {
      a.resolved_t = now;
      a.resolved_text = text;
      changed = true;
    }
  }
  if (changed) save();
}

bool AlertStore::ack(const AckTarget& target) {
  std::lock_guard lock(mutex_);
  if (alerts_.empty()) return false;
  const double now = clock_.wall_s();
  bool changed = false;
  for (Alert& a : alerts_) {
    // An alert already acknowledged is skipped, so its ack_t keeps the first time; with target.all
    // the id is ignored.
    if (a.acked || !(target.all || a.id == target.id)) continue;
    a.acked = true;
    a.ack_t = now;
    changed = true;
  }
  if (changed) {
    // Pruning follows an ack because only acknowledged alerts can age out.
    prune();
    save();
  }
  return changed;
}

int64_t AlertStore::open_id_by_kind(const AlertKind& kind) const {
  std::lock_guard lock(mutex_);
  // Alerts are appended in creation order, so scanning from the back finds the newest match first.
  for (auto it = alerts_.rbegin(); it != alerts_.rend(); ++it) {
    if (it->resolved_t == 0 && it->kind == kind) return it->id;
  }
  return 0;
}

int AlertStore::unacked_count() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(std::count_if(alerts_.begin(), alerts_.end(), [](const Alert& a) { return !a.acked; }));
}

std::string AlertStore::to_json() const {
  std::lock_guard lock(mutex_);
  JsonWriter w;
  w.begin_array();
  for (auto it = alerts_.rbegin(); it != alerts_.rend(); ++it) write_alert(w, *it);
  w.end();
  return w.take();
}

std::string AlertStore::to_text() const {
  std::lock_guard lock(mutex_);
  std::string out;
  for (const Alert& a : alerts_) {
    if (a.acked) continue;
    std::string text = a.text;
    // Each alert must stay one line of three tab-separated fields for the agents that poll it.
    std::replace(text.begin(), text.end(), '\n', ' ');
    std::replace(text.begin(), text.end(), '\t', ' ');
    out += std::to_string(a.id) + '\t' + level_text(a) + '\t' + text + '\n';
  }
  return out;
}

std::vector<Alert> AlertStore::alerts() const {
  std::lock_guard lock(mutex_);
  return alerts_;
}

std::string AlertStore::last_save_error() const {
  std::lock_guard lock(mutex_);
  return save_error_;
}

void AlertStore::prune() {
  if (alerts_.empty()) return;
  // With keep_days 4 the cutoff is now − 345600 s; acknowledged alerts created before it are
  // dropped, while unacknowledged ones stay whatever their age.
  const double cutoff = clock_.wall_s() - static_cast<double>(keep_days_) * 86400.0;
  std::erase_if(alerts_, [cutoff](const Alert& a) { return a.acked && a.t < cutoff; });
  // Past 500, the oldest are dropped from the front, acknowledged or not.
  if (alerts_.size() > kMaxAlerts) alerts_.erase(alerts_.begin(), alerts_.end() - kMaxAlerts);
}

void AlertStore::save() {
  // Before load sets a path, changes stay in memory only.
  if (path_.empty()) return;
  std::string text;
  for (const Alert& a : alerts_) {
    JsonWriter w;
    write_alert(w, a);
    text += w.str();
    text += '\n';
  }
  std::string error = write_file_atomically(path_, text);
  // Told once when saving starts failing (or fails another way), not on
  // every change made while it keeps failing.
  if (!error.empty() && error != save_error_) report_agent_problem("Alertele nu au putut fi salvate: " + error);
  // A success stores "", so a later failure with the same text as an earlier one is reported
  // again.
  save_error_ = std::move(error);
}

}  // namespace orvel::agent
