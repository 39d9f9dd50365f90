/*
 * derive_insights applies fixed threshold rules to one pass's InsightInputs and returns the
 * resulting insights. When no rule fires, it adds one fallback "ok" item. InsightTracker::track
 * keeps the keyed items in active_ by key. It emits a start event the first time a key appears,
 * and an end event once that key has gone unseen for more than kInsightEndAfterSeconds. Items
 * without a key (swap, busiest process, temperature note, idle, fallback) never reach the
 * tracker's events.
 */
#include "agent/sampling/insights.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace orvel::agent {
namespace {

constexpr double kInsightEndAfterSeconds = 30;
constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;

// Two numbers in one text, into the 240-byte buffer the texts allow.
std::string format_two(const char* format, double a, double b) {
  char buf[240];
  int n = std::snprintf(buf, sizeof buf, format, a, b);
  // snprintf returns the length it wanted; a negative value is an encoding error and gives an
  // empty text.
  if (n < 0) return "";
  // When the text was cut, n is at least the buffer size, so the copy stops at the size - 1 bytes
  // actually written.
  return std::string(buf, std::min(static_cast<size_t>(n), sizeof buf - 1));
}

}  // namespace

std::string format_double(const char* format, double value) {
  char buf[200];
  int n = std::snprintf(buf, sizeof buf, format, value);
  if (n < 0) return "";
  return std::string(buf, std::min(static_cast<size_t>(n), sizeof buf - 1));
}

std::vector<Insight> derive_insights(const InsightInputs& in) {
  std::vector<Insight> out;
  auto add = [&](const char* lvl, std::string text, std::string key = {}, double value = NAN) {
    out.push_back(Insight{lvl, std::move(text), std::move(key), value});
  };
  // Names from outside (labels, disks, mounts, processes) are put in front of
  // or around the formatted text, never into the format.
  const double t = in.cpu_temp_c;
  if (!std::isnan(t)) {
    // Only one processor rule fires, in this order. With a limit of 100, a temperature of 98 is
    // "crit", 91 is "cpu_hot", and 80 at a load below 15% is "cpu_hot_idle".
    if (t >= in.cpu_temp_crit_c - 2) {
      add("crit",
          in.cpu_label + format_two(" la %.0f°C, aproape de limita de %.0f°C. Verifică ventilatoarele "
                                    "sau oprește din programe.",
                                    t, in.cpu_temp_crit_c),
          "cpu_crit", t);
    } else if (t >= 90) {
      add("warn", in.cpu_label + format_double(" foarte cald: %.0f°C.", t), "cpu_hot", t);
    } else if (t >= 75 && in.cpu_pct < 15) {
      add("warn",
          in.cpu_label + format_two(" la %.0f°C deși e aproape liber (%.0f%%). Răcirea pare slabă.", t,
                                    in.cpu_pct),
          "cpu_hot_idle", t);
    }
  }
  if (!std::isnan(in.gpu_temp_c) && in.gpu_temp_c >= 83) {
    add("warn", format_double("GPU la %.0f°C. Peste ~83°C plăcile încep să scadă frecvența.", in.gpu_temp_c),
        "gpu_hot", in.gpu_temp_c);
  }
  // Only disks with a known temperature are in this list; each gets its own key, so every hot disk
  // is tracked separately.
  for (const auto& [name, temp] : in.disk_temps) {
    if (temp >= 70)
      add("warn", name + format_double(" e la %.0f°C. SSD-urile încetinesc pe la 70-80°C.", temp),
          "disk_hot:" + name, temp);
  }
  // The threshold uses integer division: with 16 GiB total, the rule fires when less than 1.6 GiB
  // is available. The tracked value is the used percent, not the free amount.
  if (in.mem_total != 0 && in.mem_avail < in.mem_total / 10) {
    // mem_avail is below mem_total here, so the subtraction cannot wrap.
    double used_pct = static_cast<double>(in.mem_total - in.mem_avail) * 100 / static_cast<double>(in.mem_total);
    add("warn",
        format_double("RAM aproape plin: mai sunt doar %.1f GB liberi.", static_cast<double>(in.mem_avail) / kGiB),
        "ram_low", used_pct);
  }
  // More than 1 GiB of swap; this item has no key and is never tracked.
  if (in.swap_used > 1073741824ULL) {
    add("info", format_double("Se folosește %.1f GB de memorie virtuală (swap / fișier de paginare).",
                              static_cast<double>(in.swap_used) / kGiB));
  }
  for (const FilesystemUse& fs : in.filesystems) {
    if (fs.used_pct >= 90)
      add("warn", fs.mount + format_double(" e plin %.0f%%.", fs.used_pct), "fs_full:" + fs.mount, fs.used_pct);
  }
  // A load of 100% or more means at least one full core. 250% gives cores 2.5, and 104% rounds to
  // 1.0, which takes the singular text.
  if (!in.busiest_process.empty() && in.busiest_process_cpu_pct >= 100) {
    // One core's worth reads "1 nucleu", not "1.0 nuclee".
    const double cores = std::round(in.busiest_process_cpu_pct / 10) / 10;
    add("info", "Cel mai mult CPU îl ia „" + in.busiest_process + "”" +
                    format_double(" (%.0f%% ≈ ", in.busiest_process_cpu_pct) +
                    (cores == 1 ? std::string("1 nucleu).") : format_double("%.1f nuclee).", cores)));
  }
  // The collector's note appears only when no processor temperature is known.
  if (std::isnan(t) && !in.temps_note.empty()) add("info", in.temps_note);
  // An unknown GPU load does not prevent the idle item.
  if (in.cpu_pct < 5 && (std::isnan(in.gpu_util_pct) || in.gpu_util_pct < 5)) {
    add("ok", format_double("Sistemul e în repaus. Consum estimat la priză: ~%.0f W.", in.wall_w));
  }
  // The idle item also counts, so the fallback appears only when nothing else was added.
  if (out.empty()) add("ok", "Totul arată bine. Nimic de semnalat.");
  return out;
}

std::vector<InsightEvent> InsightTracker::track(const std::vector<Insight>& insights, double now_wall_s) {
  std::vector<InsightEvent> events;
  for (const Insight& in : insights) {
    if (in.key.empty()) continue;
    auto it = active_.find(in.key);
    if (it != active_.end()) {
      ActiveInsight& a = it->second;
      // lvl and text stay as they were at the start; only last_seen and peak follow later passes.
      a.last_seen = now_wall_s;
      // peak keeps the largest value seen; NaN values are skipped, and a NaN peak takes the first
      // number that comes.
      if (!std::isnan(in.value) && (std::isnan(a.peak) || a.peak < in.value)) a.peak = in.value;
      continue;
    }
    // start and last_seen both begin at now, so a new item cannot end in the same call.
    active_.emplace(in.key, ActiveInsight{in.lvl, in.text, now_wall_s, now_wall_s, in.value});
    events.push_back(InsightEvent{now_wall_s, in.lvl, in.key, "start", in.text, 0, in.value});
  }
  for (auto it = active_.begin(); it != active_.end();) {
    const ActiveInsight& a = it->second;
    // An item seen in this call has last_seen equal to now and stays. One last seen at 100 ends at
    // the first call after 130. Its duration runs to last_seen, not to now.
    if (now_wall_s - a.last_seen > kInsightEndAfterSeconds) {
      events.push_back(InsightEvent{now_wall_s, a.lvl, it->first, "end", a.text, a.last_seen - a.start, a.peak});
      it = active_.erase(it);
    } else {
      ++it;
    }
  }
  return events;
}

}  // namespace orvel::agent
