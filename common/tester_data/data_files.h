// The tester's data files that outlive runs and that the agent shares:
// cores.jsonl (every incident a run found), results.jsonl (every CPU, RAM and
// disk result, and one result per step of a GPU test over every SM whose
// clean run proves them all), smmap.txt (smmap.h) and the reset-time files,
// which mark from when on a device class's incidents count. Each file is
// named here once; both programs read and write them through these
// functions.
//
// Plain functions on a data folder and texts, safe from any thread. Several
// writers may append at once (the tester's run thread, the agent): every
// record goes in with one write. The tester serialises its own writers with
// its file lock.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvel {

inline constexpr char kCoresFile[] = "cores.jsonl";
inline constexpr char kResultsFile[] = "results.jsonl";
inline constexpr char kSmMapFile[] = "smmap.txt";

// Newest lines of each line file that a core-map answer carries, besides
// the records it keeps in view whatever follows them (cores_ledger.h).
inline constexpr size_t kCoresIncidentLines = 5000;
inline constexpr size_t kCoresResultLines = 300;
// smmap.txt holds one line per SM: a few KiB for the largest GPU.
inline constexpr size_t kMaxSmmapBytes = 1 << 20;

std::string cores_file_path(const std::string& data_dir);    // <data_dir>/cores.jsonl
std::string results_file_path(const std::string& data_dir);  // <data_dir>/results.jsonl
std::string smmap_file_path(const std::string& data_dir);    // <data_dir>/smmap.txt

// The device classes with a reset-time file: "gpu", "cpu", "ram", "disk".
bool is_core_device_class(std::string_view dev);

// <data_dir>/cores-reset.txt for "gpu" (or ""), else
// <data_dir>/cores-reset-<dev>.txt.
std::string cores_reset_path(const std::string& data_dir, const std::string& dev);

// The reset time of a class in wall-clock seconds: the file's number as atof
// reads it; 0 for a missing file, one that is not a regular file, or one
// without a (finite) number.
double read_reset_time(const std::string& data_dir, const std::string& dev);

// Replaces the reset-time file of `dev` with `seconds` ("%.3f\n", mode 0644)
// through write_file_atomically, so that a reader never sees it half written.
// The folder is not created. "" on success, else what failed (the old file
// then stays).
std::string write_reset_time(const std::string& data_dir, const std::string& dev, double seconds);
// What both programs answer (409, followed by write_reset_time's text) when a
// reset time cannot be written.
inline constexpr char kResetWriteRefusal[] = "cannot write the reset time: ";
// A wall-clock time as the line files' records and both programs' core-map
// answers carry it: printf "%f", six decimals (0 for one that is not
// finite), so that records, reset times and summaries compare at one
// precision: a record a millisecond after a reset stays after it.
std::string wall_time_json(double seconds);

// Appends one record line to a line file: one write, preceded by a LF when
// the file does not end with one (a torn earlier line then stays a line of
// its own, which readers skip). False when the record was lost.
bool append_jsonl_record(const std::string& path, std::string_view record);

// The last `limit` lines of the file (in file order) that are one whole JSON
// object each, in valid UTF-8; other lines (blank, cut by a crash or being
// written, garbage) are skipped. The file is read from its end, so only
// about what is returned is read. A missing file, or a name that leads to
// something other than a regular file, gives none.
std::vector<std::string> last_json_object_lines(const std::string& path, size_t limit);

}  // namespace orvel
