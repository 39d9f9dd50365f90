#include "agent/sampling/energy.h"

#include <charconv>

#include "agent/core/agent_files.h"
#include "common/base/num_parse.h"
#include "common/base/text.h"
#include "platform/atomic_file.h"

namespace orvel::agent {
namespace {

constexpr double kEnergyWriteEverySeconds = 60;

// A single processor package or GPU drawing more than this is a broken
// reading, not a machine: such a value is unknown, like a missing one.
constexpr double kMaxPlausibleComponent_w = 10000;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

}  // namespace

bool is_plausible_power(double w) { return std::isfinite(w) && w >= 0 && w <= kMaxPlausibleComponent_w; }

PowerFigures compute_power(double cpu_w, const std::vector<double>& nvidia_w,
                           const std::vector<double>& other_w, double base_watts, double psu_eff) {
  PowerFigures p;
  double sum = 0;
  bool any = false;
  for (double w : nvidia_w)
    if (is_plausible_power(w)) sum += w, any = true;
  for (double w : other_w)
    if (is_plausible_power(w)) sum += w, any = true;
  if (!is_plausible_power(cpu_w)) cpu_w = NAN;
  p.cpu_w = cpu_w;
  p.gpu_w = any ? sum : NAN;
  p.measured_w = (std::isnan(cpu_w) ? 0 : cpu_w) + sum;
  p.wall_w = (p.measured_w + base_watts) / psu_eff;
  return p;
}

std::string format_energy_file(const std::string& date, double wh) {
  if (!std::isfinite(wh)) wh = 0;  // never a word the next start refuses
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, wh, std::chars_format::fixed, 3);
  std::string out = date;
  out += ' ';
  out.append(buf, res.ec == std::errc() ? res.ptr : buf);
  out += '\n';
  return out;
}

bool parse_energy_file(std::string_view text, std::string* date, double* wh) {
  size_t i = 0;
  while (i < text.size() && is_blank(text[i])) ++i;
  size_t start = i;
  while (i < text.size() && !is_blank(text[i]) && i - start < 31) ++i;
  if (i == start) return false;
  std::string word(text.substr(start, i - start));
  while (i < text.size() && is_blank(text[i])) ++i;
  // Finite only: an "inf" or "nan" would keep the day's energy unknown until
  // midnight.
  const std::optional<double> v = parse_decimal_with_exponent(text.substr(i));
  if (!v || *v < 0) return false;
  *date = std::move(word);
  *wh = *v;
  return true;
}

EnergyAccount::EnergyAccount(std::string path, std::string today)
    : path_(std::move(path)), date_(std::move(today)) {
  if (path_.empty()) return;
  std::string date;
  double wh = 0;
  std::string text;
  if (read_agent_records(path_, kMaxEnergyFileBytes, &text) && parse_energy_file(text, &date, &wh) && date == date_)
    wh_ = wh;
}

void EnergyAccount::add(double wall_w, double dt_s, const std::string& today, double steady_now_s) {
  if (today != date_) {
    // A new day starts from 0, and the whole interval counts for it.
    date_ = today;
    wh_ = 0;
  }
  // A wall power that is not a number would make the day's count, and
  // energy.txt, unknown for the rest of the day: such a pass adds nothing.
  const double added_wh = wall_w * dt_s / 3600;
  if (std::isfinite(added_wh) && added_wh >= 0) wh_ += added_wh;
  if (path_.empty() || !(steady_now_s - last_write_s_ > kEnergyWriteEverySeconds)) return;
  // Best effort: a failed write keeps the old file and is tried again in a minute.
  write_file_atomically(path_, format_energy_file(date_, wh_));
  last_write_s_ = steady_now_s;  // also after a failure: at most one try a minute
}

}  // namespace orvel::agent
