// The run store: <data_dir>/runs/<run id>.jsonl, one event envelope per line, and
// the readers behind the history and report answers.
//
// Everything here works on texts and plain files; the Runner holds the state
// and the locks and calls these.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/http/http_message.h"
#include "platform/unique_fd.h"

namespace orvel::tester {

// {"n":<n>,"s":<step>,"t":<seconds, two decimals>,"d":<event>} with no spaces;
// the event text is inserted unchanged.
std::string event_envelope(size_t n, int step, double t, std::string_view event);

// <data_dir>/runs
std::string runs_folder(const std::string& data_dir);

// The file of the run in progress, written one whole line at a time.
using RunFile = UniqueFd;

// Creates <runs_dir>/<id>.jsonl for a new run without ever replacing the file
// of an earlier run: id is base_id, or base_id + "-2", "-3", ... when that
// name is taken. The file is created exclusively (close-on-exec) and never
// through a planted link. On failure the handle is invalid, id is base_id
// and `error` is the reason: "cannot create the run file <path>: <why>".
RunFile create_run_file(const std::string& runs_dir, const std::string& base_id, std::string& id,
                        std::string& error);

// Appends one line and LF in one write. "" when it was written, else why not
// (the system's text, such as "No space left on device"); part of the line
// may have been written then.
std::string write_run_line(const RunFile& file, std::string_view line);

// A report id is 1 to 40 characters, each a decimal digit or '-', so that it
// can only name a file inside the runs folder.
bool is_report_id(std::string_view id);

// A run file larger than this is none of ours: it is not served.
inline constexpr uint64_t kMaxReportBytes = uint64_t{4} << 30;

// <runs_dir>/<id>.jsonl as a body streamed while it is sent; null for an id
// that is not a report id, or a file that cannot be read (missing, not a
// regular file, larger than kMaxReportBytes, failing at its first read).
std::shared_ptr<HttpBodySource> open_report(const std::string& runs_dir, std::string_view id);

// The /api/state body. `status` is the status to show ("running" while a run
// is active), `plan_text` the plan array inserted unchanged; the events from
// index `since` on are joined unchanged (none when since is at or beyond the
// end). `will_skip`, the plan indices of the steps not begun that the run
// will pass over, follows the plan as "will_skip" when there are any.
std::string state_body(const std::string& status, const std::string& id, const std::string& preset, int step,
                       double stop_temp, const std::string& plan_text, const std::vector<std::string>& events,
                       uint64_t since, const std::vector<int>& will_skip = {});

// One line of the /api/history answer.
struct HistoryEntry {
  std::string id;
  std::string preset;
  // The GPU name in the header's "gpu" object; "" for a run whose plan tests
  // only the processor, the RAM or the disks.
  std::string gpu;
  double started = 0;   // wall-clock seconds
  std::string verdict;  // "incomplete" while the run file has no summary
  // Whole seconds: the summary's; without one, how far the run got (the time
  // of its last event), as the report of such a run tells it.
  double duration = 0;
  std::string host;
  // The summary's "reason" ("error": a step could not run); "" without one.
  std::string reason;
  // What the plan tested, in plan order, each once: "gpu" (a group of the
  // card's), "cpu", "ram", "disk"; none for a plan that names no group.
  std::vector<std::string> devices;
};

// The entry of run `id` from its run file's first line (the header), its last
// line holding the summary marker ("" when there is none) and, for a file
// without a summary, its last whole event line.
HistoryEntry history_entry(std::string id, std::string_view header, std::string_view summary,
                           std::string_view last_event);

// The header and the last summary line of one run file, read within bounds:
// the first line up to 1 MiB, the summary among the last 4 MiB (the summary
// is the last line the runner writes); without a summary, also the last line
// that is a whole event, among the same last 4 MiB. A file that cannot be
// read (also a FIFO, a device or a folder under a run file's name) reads as
// an empty header and no summary. The file of a run in progress may end in a
// partial line: it lacks the marker, is no whole event, and is passed over.
void read_run_outline(const std::string& path, std::string& header, std::string& summary, std::string& last_event);

// The ids (file names without ".jsonl") of the run files in runs_dir,
// greatest first by bytes, which for date-time ids is newest first; at most
// `limit`. Only names that are report ids count: any other file could never
// be opened as a report. A folder that cannot be listed gives none.
std::vector<std::string> newest_run_ids(const std::string& runs_dir, size_t limit);

// The /api/history body: the newest 100 runs.
std::string history_json(const std::string& runs_dir);

}  // namespace orvel::tester
