/*
 * Parses and prints the guard's limits through one table, kKeys, in which each key names a typed
 * field holding a pointer to its GuardConfig member. GuardConfig::set looks the key up and visits
 * the field kind to parse, range-check and store the value. value_text uses the same row to render
 * it back. apply_limit_settings runs set on a copy so a batch lands whole or not at all.
 * limits.conf is written as the keys whose text differs from the base and is read back line by
 * line through set.
 */
#include "agent/alerts/guard_config.h"

#include <charconv>
#include <cmath>
#include <variant>

#include "agent/core/agent_files.h"
#include "common/base/num_parse.h"
#include "common/base/text.h"
#include "platform/atomic_file.h"

namespace orvel::agent {
namespace {

// Each field kind carries a pointer-to-member, so a single table row drives both parsing in set
// and rendering in value_text.
struct BoolField {
  bool GuardConfig::*member;
};
// A number that also takes "auto" or "" as 0 (and therefore refuses "0").
struct AutoField {
  double GuardConfig::*member;
  double low, high;
};
struct NumberField {
  double GuardConfig::*member;
  double low, high;
};
struct IntField {
  int GuardConfig::*member;
  // Bounds are doubles because the range is checked on the parsed double before truncation. With
  // pause_after_s's 1..3600, "3600.9" and "0.9" are refused, while "1.5" passes and is stored as
  // 1.
  double low, high;
};
struct WordField {
  std::string GuardConfig::*member;
  std::array<std::string_view, 3> words;  // "" pads an unused slot
};
struct ListField {
  std::vector<std::string> GuardConfig::*member;
  // With append, each line of the key adds to the list, so every protect line is kept. Without it,
  // each line replaces the list.
  bool append;
};
using Field = std::variant<BoolField, AutoField, NumberField, IntField, WordField, ListField>;

struct KeySpec {
  std::string_view key;
  Field field;
};

// Every name in guard_limit_keys needs a row here, because value_text dereferences find_key's
// result after checking only that list. Row order does not matter.
const KeySpec kKeys[] = {
    {"guard", BoolField{&GuardConfig::guard}},
    {"pause_cpu_temp", AutoField{&GuardConfig::pause_cpu_temp, 40, 110}},
    {"pause_gpu_temp", NumberField{&GuardConfig::pause_gpu_temp, 40, 110}},
    {"pause_disk_temp", NumberField{&GuardConfig::pause_disk_temp, 30, 100}},
    {"pause_cpu_on", BoolField{&GuardConfig::pause_cpu_on}},
    {"pause_gpu_on", BoolField{&GuardConfig::pause_gpu_on}},
    {"pause_disk_on", BoolField{&GuardConfig::pause_disk_on}},
    {"throttle", WordField{&GuardConfig::throttle, {"auto", "on", "off"}}},
    {"throttle_temp", AutoField{&GuardConfig::throttle_temp, 40, 110}},
    {"throttle_release", AutoField{&GuardConfig::throttle_release, 30, 105}},
    {"pause_after_s", IntField{&GuardConfig::pause_after_s, 1, 3600}},
    {"resume_after_s", IntField{&GuardConfig::resume_after_s, 5, 3600}},
    {"resume_margin", NumberField{&GuardConfig::resume_margin, 1, 40}},
    {"stop", BoolField{&GuardConfig::stop}},
    {"stop_action", WordField{&GuardConfig::stop_action, {"slow", "kill", ""}}},
    {"stop_cpu_temp", AutoField{&GuardConfig::stop_cpu_temp, 40, 115}},
    {"stop_gpu_temp", NumberField{&GuardConfig::stop_gpu_temp, 40, 115}},
    {"stop_disk_temp", NumberField{&GuardConfig::stop_disk_temp, 30, 100}},
    {"stop_cpu_on", BoolField{&GuardConfig::stop_cpu_on}},
    {"stop_gpu_on", BoolField{&GuardConfig::stop_gpu_on}},
    {"stop_disk_on", BoolField{&GuardConfig::stop_disk_on}},
    {"stop_after_s", IntField{&GuardConfig::stop_after_s, 1, 3600}},
    {"slow_pct", IntField{&GuardConfig::slow_pct, 10, 90}},
    {"pause_slices", ListField{&GuardConfig::pause_slices, false}},
    {"pause_heavy", BoolField{&GuardConfig::pause_heavy}},
    {"heavy_cpu", NumberField{&GuardConfig::heavy_cpu, 1, 10000}},
    {"protect", ListField{&GuardConfig::protect, true}},
    {"ram_alert_pct", NumberField{&GuardConfig::ram_alert_pct, 0, 50}},
    {"disk_full_pct", NumberField{&GuardConfig::disk_full_pct, 50, 100}},
    {"notify", BoolField{&GuardConfig::notify}},
    {"alert_keep_days", IntField{&GuardConfig::alert_keep_days, 1, 365}},
};

// A linear scan that returns the first row with this exact, case-sensitive key, or nullptr.
const KeySpec* find_key(std::string_view key) {
  for (const KeySpec& spec : kKeys) {
    if (spec.key == key) return &spec;
  }
  return nullptr;
}

// Merges the lambdas below into one visitor for std::visit; the guide after it lets the braces
// deduce the lambda types.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Written as the first line of limits.conf. The reader skips lines starting with '#', so it is
// never taken as a setting.
const char kLimitsConfHeader[] =
    "# Limite schimbate din aplicația Orvel (suprascriu orvel.conf). Șterge fișierul ca să revii.";

}  // namespace

// Case-sensitive, so "ON" or "Yes" give nullopt.
std::optional<bool> parse_bool(std::string_view text) {
  for (std::string_view word : {"1", "on", "da", "yes", "true"}) {
    if (text == word) return true;
  }
  for (std::string_view word : {"0", "no", "nu", "off", "false"}) {
    if (text == word) return false;
  }
  return std::nullopt;
}

std::optional<double> parse_number_in(std::string_view text, double low, double high) {
  const std::optional<double> v = parse_strtod_whole_finite(text);
  if (!v || *v < low || *v > high) return std::nullopt;
  return v;
}

std::optional<int> parse_int_in(std::string_view text, double low, double high) {
  const std::optional<double> v = parse_number_in(text, low, high);
  if (!v) return std::nullopt;
  return static_cast<int>(std::trunc(*v));
}

std::string shortest_number_text(double value) {
  // 400 bytes hold the fixed-point text of any double; free of the locale.
  char buf[400];
  // Without a precision, to_chars gives the shortest fixed text that reads back exactly, e.g. 85.5
  // gives "85.5". On failure the result is "".
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  return ec == std::errc() ? std::string(buf, end) : std::string();
}

std::string number_or_auto(double value, bool auto_allowed) {
  // Mirrors set for AutoField: "auto" is stored as 0, and 0 or less prints as "auto".
  if (auto_allowed && value <= 0) return "auto";
  return shortest_number_text(value);
}

std::vector<std::string> split_list(std::string_view text) {
  std::vector<std::string> out;
  size_t pos = 0;
  // The loop runs while pos <= size, so the piece after the last comma is still read. For example
  // "a, ,b," gives "a", "", "b", "", which become ["a","b"]. An empty text gives an empty vector.
  while (pos <= text.size()) {
    size_t comma = text.find(',', pos);
    if (comma == std::string_view::npos) comma = text.size();
    std::string piece = trim(text.substr(pos, comma - pos));
    if (!piece.empty()) out.push_back(std::move(piece));
    pos = comma + 1;
  }
  return out;
}

bool GuardConfig::set(std::string_view key, std::string_view value) {
  const KeySpec* spec = find_key(key);
  if (spec == nullptr) return false;
  // The field kind of the key's row picks the parser. A refused value leaves the member unchanged
  // because each branch stores only on success.
  return std::visit(
      Overloaded{
          [&](const BoolField& f) {
            const std::optional<bool> v = parse_bool(value);
            if (v) this->*f.member = *v;
            return v.has_value();
          },
          [&](const AutoField& f) {
            // "0" does not take this path. It reaches parse_number_in, whose low bound (40 or 30)
            // refuses it.
            if (value == "auto" || value.empty()) {
              this->*f.member = 0;
              return true;
            }
            const std::optional<double> v = parse_number_in(value, f.low, f.high);
            if (v) this->*f.member = *v;
            return v.has_value();
          },
          [&](const NumberField& f) {
            const std::optional<double> v = parse_number_in(value, f.low, f.high);
            if (v) this->*f.member = *v;
            return v.has_value();
          },
          [&](const IntField& f) {
            const std::optional<int> v = parse_int_in(value, f.low, f.high);
            if (v) this->*f.member = *v;
            return v.has_value();
          },
          [&](const WordField& f) {
            for (std::string_view word : f.words) {
              if (!word.empty() && value == word) {
                this->*f.member = std::string(word);
                return true;
              }
            }
            return false;
          },
          [&](const ListField& f) {
            // Always succeeds. An empty value yields no items, which clears a replacing list and
            // leaves an appending one as it was.
            std::vector<std::string> items = split_list(value);
            std::vector<std::string>& list = this->*f.member;
            if (!f.append) list.clear();
            list.insert(list.end(), items.begin(), items.end());
            return true;
          },
      },
      spec->field);
}

// Only dashboard keys reach the visit, so its ListField branch is never chosen.
std::string GuardConfig::value_text(std::string_view key) const {
  if (!is_guard_limit_key(key)) return "";
  return std::visit(
      Overloaded{
          [&](const BoolField& f) { return std::string(this->*f.member ? "on" : "off"); },
          [&](const AutoField& f) { return number_or_auto(this->*f.member, true); },
          [&](const NumberField& f) { return number_or_auto(this->*f.member, false); },
          [&](const IntField& f) { return number_or_auto(this->*f.member, false); },
          [&](const WordField& f) { return this->*f.member; },
          [&](const ListField&) { return std::string(); },  // no list is a dashboard key
      },
      find_key(key)->field);
}

bool is_guard_limit_key(std::string_view key) {
  for (const char* k : guard_limit_keys) {
    if (key == k) return true;
  }
  return false;
}

// set would accept any table key, such as protect. The is_guard_limit_key check narrows the
// dashboard to its 25 keys. The first failure returns while *limits is still untouched, and an
// empty batch succeeds without changing anything.
std::string apply_limit_settings(const std::vector<LimitSetting>& settings, GuardConfig* limits) {
  GuardConfig copy = *limits;
  for (const LimitSetting& s : settings) {
    if (!is_guard_limit_key(s.key)) return "cheie necunoscută: " + s.key;
    if (!copy.set(s.key, s.value)) return "valoare greșită pentru " + s.key + ": " + s.value;
  }
  *limits = std::move(copy);
  return "";
}

// Keys are compared by their text, so a limit set back to its base value drops out of the file.
// The header is always there, so the text is never empty.
std::string limits_conf_text(const GuardConfig& current, const GuardConfig& base) {
  std::string text = kLimitsConfHeader;
  text += '\n';
  for (const char* key : guard_limit_keys) {
    const std::string now = current.value_text(key);
    if (now == base.value_text(key)) continue;
    text += key;
    text += " = ";
    text += now;
    text += '\n';
  }
  return text;
}

std::string write_limits_conf(const std::string& path, const GuardConfig& current,
                              const GuardConfig& base) {
  return write_file_atomically(path, limits_conf_text(current, base));
}

// set's result is ignored, so a refused line changes nothing. For a replacing key, a later line
// wins. Any table key applies here, not only the dashboard ones.
void apply_limits_conf_text(std::string_view text, GuardConfig* limits) {
  for (const std::string& raw : split_lines(text)) {
    const std::string line = trim(raw);
    if (line.empty() || line[0] == '#') continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    limits->set(trim(std::string_view(line).substr(0, eq)),
                trim(std::string_view(line).substr(eq + 1)));
  }
}

// If the file cannot be read, *limits is left as it was.
void read_limits_conf(const std::string& path, GuardConfig* limits) {
  std::string text;
  if (read_agent_records(path, kMaxLimitsFileBytes, &text)) apply_limits_conf_text(text, limits);
}

std::string limits_conf_path(const std::string& state_dir) { return state_file_path(state_dir, kLimitsFile); }

}  // namespace orvel::agent
