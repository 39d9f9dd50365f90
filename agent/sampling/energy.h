// Power at the wall and the day's energy. The measured processor and GPU
// powers plus a configured base load, divided by the power supply's
// efficiency, give the wall power; its integral over the local day is kept
// across restarts in energy.txt ("<date> <watt-hours>\n").
#pragma once

#include <cmath>
#include <string>
#include <string_view>
#include <vector>

namespace orvel::agent {

struct PowerFigures {
  double cpu_w = NAN;    // processor package power; NaN when unknown
  double gpu_w = NAN;    // sum of the known GPU powers; NaN when none is known
  double measured_w = 0; // processor power (0 when unknown) + GPU sum
  double wall_w = 0;
};

// True for a power reading that can be real: finite, 0 or more, at most
// 10 kW (no single processor package or GPU draws more). Any other reading
// is unknown wherever it would be summed or shown.
bool is_plausible_power(double w);

// nvidia_w: NVML powers (negative = unknown); other_w: other GPUs (NaN =
// unknown). A power that is not finite, negative or beyond any real part
// (10 kW) counts as unknown, the processor's too.
PowerFigures compute_power(double cpu_w, const std::vector<double>& nvidia_w,
                           const std::vector<double>& other_w, double base_watts, double psu_eff);

// energy.txt's text for a day, and its reading: true when the text holds a
// date word and a finite, non-negative number of watt-hours.
std::string format_energy_file(const std::string& date, double wh);
bool parse_energy_file(std::string_view text, std::string* date, double* wh);

// The day's energy, owned by the sampler's thread.
class EnergyAccount {
 public:
  // Restores the count from the file at `path` when it holds `today`; an
  // empty path keeps no file at all (nothing is read or written).
  EnergyAccount(std::string path, std::string today);

  // Adds wall_w over dt_s to the day `today` (starting again from 0 when
  // the date changed) and rewrites the file when the last write is more than
  // 60 s old on the steady clock. The first call writes. A wall power that
  // is not finite adds nothing.
  void add(double wall_w, double dt_s, const std::string& today, double steady_now_s);

  double energy_wh() const { return wh_; }
  const std::string& date() const { return date_; }

 private:
  std::string path_;
  std::string date_;
  double wh_ = 0;
  double last_write_s_ = 0;
};

}  // namespace orvel::agent
