#include "common/tester_data/cores_ledger.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "common/base/text.h"
#include "common/json/flat_json.h"
#include "common/json/json_check.h"
#include "common/json/json_shorten.h"
#include "common/json/json_writer.h"

namespace orvel {

namespace {

// As last_json_object_lines: a longer line is no record of ours.
constexpr size_t kMaxRecordBytes = 1 << 20;
constexpr size_t kReadBlockBytes = 1 << 20;
// Disks and kinds of all-SM results pinned at most.
constexpr size_t kMaxPinnedResults = 1024;
// A record pinned for long is held in this much at most (shortened).
constexpr size_t kMaxPinnedBytes = 4096;
// Bytes kept of the lines that tell a file rewritten in place.
constexpr size_t kKeptLineBytes = 4096;

// The members the pages read of a record, kept first when it is shortened.
std::string pinned_text(std::string_view line) {
  if (line.size() <= kMaxPinnedBytes) return std::string(line);
  return shorten_json_object(line, kMaxPinnedBytes,
                             {"t",    "src", "run",    "step", "dev", "sm", "cpu",    "loc",   "path",  "kind",  "n",
                              "test", "msg", "capped", "r",    "end", "ev", "status", "label", "error", "errors"});
}

// Whether the file holds `bytes` at `at`.
bool holds(const ReadOnlyFile& f, uint64_t at, const std::string& bytes) {
  if (bytes.empty()) return true;
  std::string now(bytes.size(), '\0');
  return f.read_at(at, now.data(), now.size()) == static_cast<long long>(now.size()) && now == bytes;
}

bool is_record(std::string_view line) { return is_json_object(line) && is_valid_utf8(line); }

// A record's time; a record without one counts as written at 0, before any
// reset.
double record_time(std::string_view line) {
  const double t = json_get_number(line, "t", 0);
  return std::isfinite(t) ? t : 0;
}

// The unit key of a summary: "dev" and the unit's own key, a number for an
// SM or a thread.
template <typename Place>
void write_place(JsonWriter& w, const Place& p) {
  w.kv("dev", p.dev);
  if (p.key_name == "sm" || p.key_name == "cpu")
    w.key(p.key_name).raw(p.key_text);
  else
    w.kv(p.key_name, p.key_text);
}

// The values of `m`, sorted by `before`.
template <typename T, typename Before>
std::vector<const T*> sorted_values(const std::map<std::string, T>& m, Before before) {
  std::vector<const T*> out;
  out.reserve(m.size());
  for (const auto& [key, v] : m) out.push_back(&v);
  std::sort(out.begin(), out.end(), before);
  return out;
}

void append_lines(std::string& out, const std::vector<const std::string*>& lines) {
  out += '[';
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += ',';
    out += *lines[i];
  }
  out += ']';
}

}  // namespace

CoreResets read_core_resets(const std::string& data_dir) {
  return CoreResets{read_reset_time(data_dir, "gpu"), read_reset_time(data_dir, "cpu"),
                    read_reset_time(data_dir, "ram"), read_reset_time(data_dir, "disk")};
}

CoresLedger::CoresLedger(std::string data_dir, CoresLedgerLimits limits)
    : data_dir_(std::move(data_dir)), limits_(limits) {}

double CoresLedger::reset_of(std::string_view dev) const {
  if (dev == "cpu") return resets_.cpu;
  if (dev == "ram") return resets_.ram;
  if (dev == "disk") return resets_.disk;
  return resets_.gpu;
}

std::shared_ptr<const CoresLedgerArrays> CoresLedger::read(const CoreResets& resets) {
  std::lock_guard<std::mutex> lk(mutex_);
  bool changed = !answer_;
  if (!have_resets_ || !(resets == resets_)) {
    // What counts for a unit, and which results are pinned, depend on the
    // resets throughout: both files are read again.
    have_resets_ = true;
    resets_ = resets;
    clear_incidents();
    clear_results();
    cores_feed_ = Feed{};
    results_feed_ = Feed{};
    changed = true;
  }
  changed |= poll(
      cores_file_path(data_dir_), cores_feed_, [this](std::string_view l, uint64_t s) { add_incident(l, s); },
      [this] { clear_incidents(); });
  changed |= poll(
      results_file_path(data_dir_), results_feed_, [this](std::string_view l, uint64_t s) { add_result(l, s); },
      [this] { clear_results(); });
  if (changed) answer_ = build();
  return answer_;
}

template <typename OnLine, typename StartOver>
bool CoresLedger::poll(const std::string& path, Feed& feed, OnLine on_line, StartOver start_over) {
  ReadOnlyFile f;
  const bool opened = f.open(path);
  bool restart = feed.open && (!opened || !(f.identity() == feed.identity) || f.size() < feed.offset);
  if (!restart && opened && feed.open && feed.offset > 0) {
    // A file cut and written again as long or longer keeps its identity:
    // the offset ends a line (unless a long line is being skipped) and the
    // first and the last line consumed begin as they did only in the file
    // that was read.
    char last = 0;
    restart = (!feed.skipping && (f.read_at(feed.offset - 1, &last, 1) != 1 || last != '\n')) ||
              !holds(f, 0, feed.first_line) || !holds(f, feed.last_at, feed.last_line);
  }
  bool changed = false;
  if (restart) {
    start_over();
    feed = Feed{};
    changed = true;
  }
  if (!opened) return changed;
  feed.open = true;
  feed.identity = f.identity();

  const uint64_t end = f.size();
  std::string buf;  // the bytes from feed.offset (or, while skipping, from `pos`) on
  uint64_t pos = feed.offset;
  std::string block(kReadBlockBytes, '\0');
  // Keeps the beginning of a line: the file's first, the last consumed.
  const auto keep_first = [&feed](std::string_view line) {
    if (feed.next_seq == 0) feed.first_line.assign(line.substr(0, kKeptLineBytes));
  };
  const auto keep_last = [&feed](uint64_t at, std::string_view line) {
    feed.last_at = at;
    feed.last_line.assign(line.substr(0, kKeptLineBytes));
  };
  while (pos < end) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(end - pos, block.size()));
    const long long got = f.read_at(pos, block.data(), want);
    if (got <= 0) break;
    pos += static_cast<uint64_t>(got);
    buf.append(block.data(), static_cast<size_t>(got));
    size_t start = 0;
    std::string_view last;  // the last line of `buf` consumed, kept once the block is read
    bool consumed = false;
    for (;;) {
      const size_t lf = buf.find('\n', start);
      if (lf == std::string::npos) break;
      if (feed.skipping) {
        feed.skipping = false;  // its beginning was kept when the skip began
      } else {
        const std::string_view line(buf.data() + start, lf - start);
        keep_first(line);
        last = line;
        consumed = true;
        if (line.size() <= kMaxRecordBytes && is_record(line)) on_line(line, feed.next_seq);
      }
      ++feed.next_seq;
      changed = true;
      start = lf + 1;
    }
    if (consumed) keep_last(feed.offset + static_cast<uint64_t>(last.data() - buf.data()), last);
    feed.offset += start;
    buf.erase(0, start);
    if (buf.size() > kMaxRecordBytes) {
      // Too long to be a record: consumed without being held; the rest of
      // it, up to its LF, is skipped.
      keep_first(buf);
      keep_last(feed.offset, buf);
      feed.offset += buf.size();
      buf.clear();
      feed.skipping = true;
    }
  }
  return changed;
}

void CoresLedger::clear_incidents() {
  incident_ring_.clear();
  units_.clear();
  units_per_class_.clear();
  cleared_.clear();
  cleared_per_class_.clear();
}

void CoresLedger::clear_results() {
  result_ring_.clear();
  pinned_results_.clear();
}

void CoresLedger::add_incident(std::string_view line, uint64_t seq) {
  incident_ring_.push_back(Line{seq, std::string(line)});
  if (incident_ring_.size() > limits_.incident_lines) incident_ring_.pop_front();

  std::string dev = json_get_text(line, "dev");
  if (dev.empty()) dev = "gpu";
  if (!is_core_device_class(dev)) return;
  const double t = record_time(line);

  std::string key_name = "test";
  std::string key_text;
  if (dev == "gpu" || dev == "cpu") {
    const int number = number_to_int(json_get_number(line, dev == "gpu" ? "sm" : "cpu", -1), -1);
    if (number >= 0) {
      key_name = dev == "gpu" ? "sm" : "cpu";
      key_text = std::to_string(number);
    } else if (dev == "gpu" && !(key_text = json_get_text(line, "loc")).empty()) {
      key_name = "loc";
    }
  } else if (!(key_text = json_get_text(line, "path")).empty()) {
    key_name = "path";
  }
  if (key_name == "test") key_text = json_get_text(line, "test");

  std::string key = dev;
  key += '\x1f';
  key += key_name;
  key += '\x1f';
  key += key_text;
  const uint64_t n = number_to_count(json_get_number(line, "n", 0));
  if (t < reset_of(dev)) {
    auto c = cleared_.find(key);
    if (c == cleared_.end()) {
      size_t& count = cleared_per_class_[dev];
      if (count >= limits_.units_per_class) return;
      ++count;
      c = cleared_.emplace(std::move(key), Cleared{{dev, std::move(key_name), std::move(key_text)}, seq}).first;
    }
    ++c->second.records;
    c->second.n += n;
    c->second.last_t = c->second.records == 1 ? t : std::max(c->second.last_t, t);
    return;
  }
  auto it = units_.find(key);
  if (it == units_.end()) {
    size_t& count = units_per_class_[dev];
    if (count >= limits_.units_per_class) return;
    ++count;
    Unit u;
    u.dev = dev;
    u.key_name = std::move(key_name);
    u.key_text = std::move(key_text);
    u.first_t = t;
    u.first = Line{seq, pinned_text(line)};
    it = units_.emplace(std::move(key), std::move(u)).first;
  }
  Unit& u = it->second;
  u.last_t = t;
  if (dev == "ram" || dev == "disk") u.newest = Line{seq, pinned_text(line)};
  ++u.records;
  u.n += n;
  const std::string kind = json_get_text(line, "kind");
  if (kind == "mismatch") u.mismatch += n;
  if (kind == "crash") ++u.crash;
  const std::string run = json_get_text(line, "run");
  if (run.empty()) return;
  if (u.runs.size() < kMaxLedgerRunsPerUnit) u.runs.insert(run);
  // The rule of the header: a capped record that is not a whole RAM or disk
  // result tells that its run dropped records of this unit.
  const bool capped = json_field(line, "capped") == "true";
  if (capped && kind != "ram" && kind != "disk" &&
      std::find(u.partial_runs.begin(), u.partial_runs.end(), run) == u.partial_runs.end() &&
      u.partial_runs.size() < kMaxLedgerRunsPerUnit)
    u.partial_runs.push_back(run);
}

void CoresLedger::add_result(std::string_view line, uint64_t seq) {
  result_ring_.push_back(Line{seq, std::string(line)});
  if (result_ring_.size() > limits_.result_lines) result_ring_.pop_front();

  // The first "kind" of a results record is its result line's: the record's
  // own members before "r" are the time, the run and the step's label. An
  // end record has no result line; its "dev" and "path" are its end's.
  const std::string kind = json_get_text(line, "kind");
  std::string dev = "gpu";
  std::string pin;
  if (kind.empty()) {
    const std::optional<std::string> end = json_field(line, "end");
    if (!end || end->empty() || end->front() != '{') return;
    dev = json_get_text(line, "dev");
    if (dev == "ram") {
      pin = "end\x1fram";
    } else if (dev == "disk") {
      pin = std::string("end\x1f") + "disk\x1f" + json_get_text(line, "path");
    } else {
      return;
    }
  } else if (kind == "ram") {
    dev = pin = "ram";
  } else if (kind == "disk") {
    dev = "disk";
    pin = "disk\x1f" + json_get_text(line, "path");
  } else if (kind.rfind("cpu_", 0) == 0) {
    dev = pin = "cpu";
  } else {
    pin = "gpu\x1f" + kind;
  }
  if (record_time(line) < reset_of(dev)) return;
  auto it = pinned_results_.find(pin);
  if (it == pinned_results_.end()) {
    if (pinned_results_.size() >= kMaxPinnedResults) return;
    pinned_results_.emplace(std::move(pin), Line{seq, pinned_text(line)});
  } else {
    it->second = Line{seq, pinned_text(line)};
  }
}

std::shared_ptr<const CoresLedgerArrays> CoresLedger::build() const {
  auto out = std::make_shared<CoresLedgerArrays>();

  const std::vector<const Unit*> units = sorted_values(units_, [](const Unit* a, const Unit* b) {
    return a->first_t != b->first_t ? a->first_t < b->first_t : a->first.seq < b->first.seq;
  });
  JsonWriter w;
  w.begin_array();
  for (const Unit* u : units) {
    w.begin_object();
    write_place(w, *u);
    w.key("first").raw(wall_time_json(u->first_t));
    w.key("last").raw(wall_time_json(u->last_t));
    w.kv("records", static_cast<unsigned long long>(u->records));
    w.kv("n", static_cast<unsigned long long>(u->n));
    w.kv("mismatch", static_cast<unsigned long long>(u->mismatch));
    w.kv("crash", static_cast<unsigned long long>(u->crash));
    w.kv("runs", static_cast<unsigned long long>(u->runs.size()));
    w.key("partial_runs").begin_array();
    for (const std::string& run : u->partial_runs) w.value(run);
    w.end().end();
  }
  w.end();
  out->units = w.take();

  const std::vector<const Cleared*> cleared =
      sorted_values(cleared_, [](const Cleared* a, const Cleared* b) { return a->first_seq < b->first_seq; });
  w.begin_array();
  for (const Cleared* c : cleared) {
    w.begin_object();
    write_place(w, *c);
    w.kv("records", static_cast<unsigned long long>(c->records));
    w.kv("n", static_cast<unsigned long long>(c->n));
    w.key("last").raw(wall_time_json(c->last_t)).end();
  }
  w.end();
  out->cleared = w.take();

  // The pinned records older than the ring, in file order; a newer one is in
  // the ring already, which holds every record line from its oldest on.
  auto merged = [](const std::deque<Line>& ring, std::vector<const Line*> pinned) {
    const uint64_t ring_from = ring.empty() ? UINT64_MAX : ring.front().seq;
    std::sort(pinned.begin(), pinned.end(), [](const Line* a, const Line* b) { return a->seq < b->seq; });
    std::vector<const std::string*> lines;
    uint64_t last_seq = UINT64_MAX;
    for (const Line* p : pinned) {
      if (p->seq >= ring_from || p->seq == last_seq) continue;
      last_seq = p->seq;
      lines.push_back(&p->text);
    }
    for (const Line& l : ring) lines.push_back(&l.text);
    std::string text;
    append_lines(text, lines);
    return text;
  };
  std::vector<const Line*> firsts;
  for (const Unit* u : units) {
    firsts.push_back(&u->first);
    if (!u->newest.text.empty()) firsts.push_back(&u->newest);
  }
  out->incidents = merged(incident_ring_, std::move(firsts));
  std::vector<const Line*> pins;
  for (const auto& [key, line] : pinned_results_) pins.push_back(&line);
  out->results = merged(result_ring_, std::move(pins));
  return out;
}

}  // namespace orvel
