// The data files that outlive runs and are shared with the agent: the
// incident file cores.jsonl, results.jsonl, the SM location table smmap.txt
// and the reset-time files that mark from when on a device class's incidents
// count. Formats, readers and the /api/cores body; the Runner adds the locks.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

inline constexpr char kCoresFile[] = "cores.jsonl";
inline constexpr char kResultsFile[] = "results.jsonl";
inline constexpr char kSmMapFile[] = "smmap.txt";
// Newest lines of each file in the /api/cores body.
inline constexpr size_t kCoresIncidentLines = 5000;
inline constexpr size_t kCoresResultLines = 300;

// The device classes with a reset-time file.
bool is_core_device_class(std::string_view dev);

// "GPC<g>/T1_<t>" for a text that names an SM's place, either as
// "...GPC<g>...GPCCLIENT_T1_<t>" or as "(GPC <g>, TPC <tpc>, SM <sm>)" (t =
// 2 * tpc + sm); "" otherwise.
std::string sm_location_key(std::string_view text);

// "GPC2/T1_7" reads "GPC2 / TPC3 / SM1"; a key without "/T1_" stays as it is.
std::string sm_location_label(const std::string& key);

// smmap.txt's content as location key -> SM index: one SM per line, its
// index first; empty lines, '#' lines and lines without a location are
// skipped; a later line with the same key wins.
std::map<std::string, int> parse_smmap(std::string_view text);

// <data_dir>/cores-reset.txt for "gpu" (or ""), else
// <data_dir>/cores-reset-<dev>.txt.
std::string cores_reset_path(const std::string& data_dir, const std::string& dev);

// The reset time of a class in wall-clock seconds: the file's number as atof
// reads it; 0 for a missing file or one without a number.
double read_reset_time(const std::string& data_dir, const std::string& dev);

// Replaces the reset-time file of `dev` with `seconds` ("%.3f\n") through a
// temporary file and a rename, so that a reader never sees it half written.
// False on failure (the old file then stays).
bool write_reset_time(const std::string& data_dir, const std::string& dev, double seconds);

// The last `limit` lines of the file (in file order) that are one whole JSON
// object each; other lines (blank, cut by a crash, garbage) are skipped. The
// file is read from its end, so only about what is returned is read. A
// missing file gives none.
std::vector<std::string> last_json_object_lines(const std::string& path, size_t limit);

// The /api/cores body: the SM location map, the reset times and the newest
// incident and result lines, inserted unchanged.
struct CoresView {
  std::map<std::string, int> sm_locations;
  double reset_gpu = 0, reset_cpu = 0, reset_ram = 0, reset_disk = 0;
  std::vector<std::string> incidents;
  std::vector<std::string> results;
};
std::string cores_body(const CoresView& view);
