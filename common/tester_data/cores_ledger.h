// What both core-map answers (the tester's /api/cores, the agent's
// /api/gpucores) carry of cores.jsonl and results.jsonl: a summary per unit
// of every record since its device class's reset, what each unit had before
// that reset, the newest lines of each file, and the records that must stay
// in view whatever follows them.
//
// The files only grow between resets, to tens of MB. A CoresLedger reads each
// of them once, by byte offset, and on each answer only what was appended
// since. It starts a file over when it was replaced (another device or
// inode), when it shrank, and when it was rewritten in place as long or
// longer: the offset no longer ends a line, or the first bytes (4 KiB at
// most) of the file's first line or of the last line read are no longer
// where they were. While a line too long to hold is being skipped the offset
// lies inside it, so no line end is looked for there. Both files start over
// when a reset time changed (records before a reset leave the summary, and
// come back when it moves back). A line without its LF yet is not consumed:
// it is read again, whole, once its writer ended it. A line counts when it
// passes the test of last_json_object_lines (one whole JSON object, valid
// UTF-8, at most 1 MiB); other lines are skipped; its members are found with
// the white space JSON allows and its texts decoded as a page's JSON.parse
// decodes them (flat_json.h), so that both file a line a person edited alike. What it keeps is bounded by the
// units and the ring sizes, not by the lines read: a record held past the
// newest lines (a unit's first, a pinned result) is held whole up to 4 KiB,
// a longer one shortened to 4 KiB (shorten_json_object: its one-value
// members, texts cut, the members the pages read first).
//
// A unit is one place a record names: for the card ("gpu", a record without
// "dev") an SM ("sm" >= 0), else a place ("loc"), else the step's label
// ("test", a crash that named neither); for "cpu" a thread ("cpu" >= 0) else
// the label; for "ram" and "disk" the "path" when not empty, else the label.
// Per unit since its reset: the first and last "t" (file order), the count of
// records, the sum of "n", the sum of "n" of kind "mismatch", the count of
// kind "crash", the distinct runs, and the runs that dropped records of it.
// Per unit before its reset ("cleared"): the count of records, the sum of
// "n" and the newest "t"; a unit with records on both sides is in both. Each
// of the two keeps kMaxLedgerUnitsPerClass units per class; the pages show
// the units past it from the records the answer holds.
//
// Which runs dropped records of a unit ("partial_runs"): a run that passes
// its limit of records for a device class keeps, past the limit, the first
// two records of each unit; the second carries "capped":true and its later
// ones are dropped (tester/runner/run_stats.h). RAM and disk records with
// errors, which hold a whole result's count (a RAM test's records, one per
// tick that counted more, hold it together), are kept past the limit,
// unmarked. So a unit is partial in a run when the run has a record of it
// marked "capped" whose kind is not "ram" or "disk". Files of older testers
// marked every record kept past the limit (the unit's first in the run, or the
// run's first past the limit), so there a unit whose first record came past
// the limit is taken as partial too (its later records were dropped, when it
// had any); only their RAM and disk results are not. The rule claims too much
// for a unit with exactly two records past the limit, never too little.
//
// Thread-safe: each call takes the ledger's mutex, so many request threads may
// share one ledger; the files are read through platform/ only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/tester_data/data_files.h"
#include "platform/small_file.h"

namespace orvel {

// Units a ledger keeps per device class, far above the SMs of a card or the
// threads of a machine; past it a class's new units are not listed (nor
// among those cleared).
inline constexpr size_t kMaxLedgerUnitsPerClass = 4096;
// Distinct runs counted per unit.
inline constexpr size_t kMaxLedgerRunsPerUnit = 4096;

// The reset time of each device class (read_reset_time), in seconds.
struct CoreResets {
  double gpu = 0, cpu = 0, ram = 0, disk = 0;
  bool operator==(const CoreResets&) const = default;
};
CoreResets read_core_resets(const std::string& data_dir);

// Four JSON arrays, ready to be inserted into an answer.
// The records older than the newest lines are held shortened past 4 KiB
// (see above).
struct CoresLedgerArrays {
  // One object per unit since its reset, by "first" ascending.
  std::string units;
  // The newest incident_lines lines of cores.jsonl, the first record of
  // every unit listed and the newest record of every RAM or disk unit
  // listed, in file order.
  std::string incidents;
  // The newest result_lines lines of results.jsonl and, each since its
  // device's reset, the newest RAM result, each disk's newest result (by
  // "path"), the newest processor result (kind "cpu_...") and the newest
  // result of every other kind (the GPU tests over all SMs, the only others
  // the tester writes there), and the newest end record of the RAM and of
  // each disk (by "end.path": a test that ended without its result), in
  // file order.
  std::string results;
  // One object per unit that has records from before its device class's
  // reset, {"dev", its unit key as in "units", "records", "n", "last"}: what
  // the reset cleared of it ("last": the newest "t" among them). In the
  // order of their first such record.
  std::string cleared;
};

struct CoresLedgerLimits {
  size_t incident_lines = kCoresIncidentLines;
  size_t result_lines = kCoresResultLines;
  size_t units_per_class = kMaxLedgerUnitsPerClass;
};

class CoresLedger {
 public:
  explicit CoresLedger(std::string data_dir, CoresLedgerLimits limits = {});
  CoresLedger(const CoresLedger&) = delete;
  CoresLedger& operator=(const CoresLedger&) = delete;

  // Reads what was appended since the last call (or starts over, see above)
  // and returns the arrays for `resets`. Files that are missing or unreadable
  // give empty arrays. The value is shared with later callers until the
  // files or the resets change.
  std::shared_ptr<const CoresLedgerArrays> read(const CoreResets& resets);

 private:
  // Where the reading of one file stands.
  struct Feed {
    bool open = false;  // a file was read at all
    FileIdentity identity;
    uint64_t offset = 0;    // bytes consumed: the end of the last whole line
    bool skipping = false;  // inside a line too long to hold
    uint64_t next_seq = 0;  // the file order of the next line
    // The first bytes (kKeptLineBytes at most, without the LF) of the
    // file's first line and of its last line consumed (while skipping, of
    // the line skipped), and where that line starts.
    std::string first_line;
    std::string last_line;
    uint64_t last_at = 0;
  };
  struct Line {
    uint64_t seq = 0;
    std::string text;
  };
  // The unit a record names.
  struct Place {
    std::string dev;
    std::string key_name;  // "sm", "cpu", "loc", "path" or "test"
    std::string key_text;  // the value: digits for "sm" and "cpu"
  };
  struct Unit : Place {
    double first_t = 0, last_t = 0;
    Line first;
    // Of a RAM or disk unit, its newest record: the pages tell from it how
    // that device's last test ended, however many lines follow it.
    Line newest;
    uint64_t records = 0, n = 0, mismatch = 0, crash = 0;
    std::set<std::string> runs;
    std::vector<std::string> partial_runs;  // in the order first seen
  };
  // What a unit had before its class's reset.
  struct Cleared : Place {
    uint64_t first_seq = 0;
    uint64_t records = 0, n = 0;
    double last_t = 0;
  };

  // Reads the new whole lines of `path` into `on_line`; true when anything
  // changed (new lines, or a start over through `start_over`).
  template <typename OnLine, typename StartOver>
  bool poll(const std::string& path, Feed& feed, OnLine on_line, StartOver start_over);
  void add_incident(std::string_view line, uint64_t seq);
  void add_result(std::string_view line, uint64_t seq);
  void clear_incidents();
  void clear_results();
  double reset_of(std::string_view dev) const;
  std::shared_ptr<const CoresLedgerArrays> build() const;

  const std::string data_dir_;
  const CoresLedgerLimits limits_;

  std::mutex mutex_;  // guards everything below
  bool have_resets_ = false;
  CoreResets resets_;
  Feed cores_feed_, results_feed_;
  std::deque<Line> incident_ring_;
  std::map<std::string, Unit> units_;
  std::map<std::string, size_t> units_per_class_;
  std::map<std::string, Cleared> cleared_;
  std::map<std::string, size_t> cleared_per_class_;
  std::deque<Line> result_ring_;
  std::map<std::string, Line> pinned_results_;
  std::shared_ptr<const CoresLedgerArrays> answer_;
};

}  // namespace orvel
