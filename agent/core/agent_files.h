// The names of the agent's state files, each spelled once here, and the
// reading of the files the agent does not write alone: its state files (which
// a user, a restore or a broken disk may replace), the configuration file,
// the tester's data files. Each read is bounded by a cap named for its file,
// never waits on a FIFO and never reads a device. A file that is there but
// cannot be used is reported once per path through the problem log
// (problem_log.h), and then treated as missing; a missing file is no news.
// A state file of records that has grown past its cap keeps the records
// before it (read_agent_records).
//
// Thread-safe. Callers must not hold the event log's lock (reporting
// appends to the log).
#pragma once

#include <cstddef>
#include <string>

#include "platform/small_file.h"

namespace orvel::agent {

// The state files, each named here once; they live in the state folder.
inline constexpr char kAlertsFile[] = "alerts.jsonl";        // the alert list (AlertStore)
inline constexpr char kLimitsFile[] = "limits.conf";         // the dashboard's saved limits (Guard)
inline constexpr char kEventsFile[] = "events.jsonl";        // the event log (EventLog)
inline constexpr char kEnergyFile[] = "energy.txt";          // the day's energy (EnergyAccount)
inline constexpr char kSimulatedCpuTempFile[] = "simulate_cpu_temp";  // a test's processor temperature

// <state_dir>/<name>.
std::string state_file_path(const std::string& state_dir, const char* name);

// The caps of the files read whole.
inline constexpr size_t kMaxConfigFileBytes = 256 * 1024;       // orvel.conf
inline constexpr size_t kMaxLimitsFileBytes = 64 * 1024;        // limits.conf
inline constexpr size_t kMaxAlertsFileBytes = 16 * 1024 * 1024; // alerts.jsonl: 500 alerts
inline constexpr size_t kMaxEnergyFileBytes = 4096;             // energy.txt: one line
inline constexpr size_t kMaxSimulatedTempBytes = 256;           // simulate_cpu_temp: one number
inline constexpr size_t kMaxPageFileBytes = 16 * 1024 * 1024;   // web_dir/index.html
// events.jsonl is read from its end: 5,000 lines and an hour of appends fit.
inline constexpr size_t kMaxEventsReadBytes = 2 * 1024 * 1024;

// The whole file at `path` into *out when it is a regular file of at most
// max_bytes. False (and *out empty) otherwise: silently when it is missing,
// with a report the first time for anything else.
bool read_agent_file(const std::string& path, size_t max_bytes, std::string* out);

// The first max_bytes of the file at `path`, up to its last whole line, into
// *out: for the state files of records written from their start
// (alerts.jsonl, limits.conf, energy.txt), whose good records before the cap
// are kept when the file has grown past it (junk appended, a damaged disk).
// The cut is reported once per path; a file that cannot be used at all is
// handled as by read_agent_file. True when something was read.
bool read_agent_records(const std::string& path, size_t max_bytes, std::string* out);

}  // namespace orvel::agent
