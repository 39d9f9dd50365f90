/*
 * Stores each run as a file of JSON lines named after its id in the runs folder, and reads those
 * files back for the history and report bodies. Event lines are built by event_envelope and
 * appended one at a time by write_run_line. To list a run, the history reads only the file's first
 * line as the header and its last non-empty line as the summary, so a long run costs little to
 * list.
 */
#include "tester/run_store.h"

#include <cerrno>
#include <charconv>
#include <fstream>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <iterator>
#include <system_error>

#include "common/json_writer.h"
#include "common/num_parse.h"
#include "tester/flat_json.h"
#include "tester/json_check.h"

namespace {

std::string run_file_path(const std::string& runs_dir, std::string_view id) {
  std::string path = runs_dir;
  path += '/';
  path += id;
  path += ".jsonl";
  return path;
}

}  // namespace

// Example: n 3, step -1 and t 12.5 give {"n":3,"s":-1,"t":12.50,"d":<event>}; the event text goes
// in as it is, so it must already be one JSON value.
std::string event_envelope(size_t n, int step, double t, std::string_view event) {
  char num[400];
  std::string out = "{\"n\":";
  out.append(num, std::to_chars(num, num + sizeof num, n).ptr);
  out += ",\"s\":";
  out.append(num, std::to_chars(num, num + sizeof num, step).ptr);
  out += ",\"t\":";
  // Fixed two decimals as "%.2f" prints them, without depending on a locale.
  out.append(num, std::to_chars(num, num + sizeof num, t, std::chars_format::fixed, 2).ptr);
  out += ",\"d\":";
  out += event;
  out += '}';
  return out;
}

std::string runs_folder(const std::string& data_dir) { return data_dir + "/runs"; }

RunFile create_run_file(const std::string& runs_dir, const std::string& base_id, std::string& id) {
  // Two runs started within one second share a base id; the suffix keeps the
  // earlier run's file. Exclusive creation also refuses a planted link.
  for (int n = 1; n <= 10000; ++n) {
    // The first candidate is the base id, then base-2, base-3 and so on up to base-10000.
    std::string candidate = n == 1 ? base_id : base_id + "-" + std::to_string(n);
    errno = 0;
    // "x" makes fopen fail with EEXIST when the file exists; "e" opens it close-on-exec, so
    // started children do not inherit it.
    RunFile file(std::fopen(run_file_path(runs_dir, candidate).c_str(), "wbxe"));
    if (file) {
      id = std::move(candidate);
      return file;
    }
    // Any other failure ends the search; the caller then gets null and the base id.
    if (errno != EEXIST) break;
  }
  id = base_id;
  return nullptr;
}

void write_run_line(std::FILE* file, std::string_view line) {
  if (!file) return;
  // Each line is flushed at once, so readers of the file see it as soon as it is written.
  std::fwrite(line.data(), 1, line.size(), file);
  std::fputc('\n', file);
  std::fflush(file);
}

bool is_report_id(std::string_view id) {
  // Only digits and '-' are accepted, so the id can hold no '/' or '.' and the path stays inside
  // the runs folder.
  if (id.empty() || id.size() > 40) return false;
  for (char c : id) {
    if (c != '-' && (c < '0' || c > '9')) return false;
  }
  return true;
}

bool read_report(const std::string& runs_dir, std::string_view id, std::string& out) {
  if (!is_report_id(id)) return false;
  std::ifstream in(run_file_path(runs_dir, id), std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

std::string state_body(const std::string& status, const std::string& id, const std::string& preset, int step,
                       double stop_temp, const std::string& plan_text, const std::vector<std::string>& events,
                       uint64_t since) {
  // plan_text and each event are inserted as raw JSON; "total" gives the client the count to pass
  // as `since` next time.
  std::string out = "{\"status\":" + json_quote(status) + ",\"id\":" + json_quote(id) +
                    ",\"preset\":" + json_quote(preset) + ",\"step\":" + std::to_string(step) +
                    ",\"stop_temp\":" + std::to_string(clamp_to_ll(stop_temp, -1000000, 1000000, 0)) +
                    ",\"plan\":" + plan_text + ",\"total\":" + std::to_string(events.size()) + ",\"events\":[";
  // A `since` at or past the end gives an empty events array.
  for (uint64_t i = since; i < events.size(); ++i) {
    if (i != since) out += ',';
    out += events[static_cast<size_t>(i)];
  }
  out += "]}";
  return out;
}

namespace {

// The first line of a file ("" when it cannot be read).
std::string first_line(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string line;
  if (in) std::getline(in, line);
  return line;
}

// The last non-empty line of a file, read backwards from its end so that a
// long run costs no more than its summary.
std::string last_line(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  // An empty file, or one whose size cannot be read (tellg gives -1), has no last line.
  if (size <= 0) return {};
  std::string tail;  // the bytes from `pos` to the end
  std::streamoff pos = size;
  constexpr std::streamoff kBlock = 64 * 1024;
  for (;;) {
    // Trailing CR and LF bytes are skipped, so a file ending in line feeds or blank lines still
    // yields its last text line.
    const size_t end = tail.find_last_not_of("\r\n");
    if (end != std::string::npos) {
      const size_t lf = tail.rfind('\n', end);
      // Example: the 4-byte file "a\nb\n" is read in one block; the last text byte is at 2, the LF
      // before it at 1, and the result is "b".
      if (lf != std::string::npos) return tail.substr(lf + 1, end - lf);
      if (pos == 0) return tail.substr(0, end + 1);
    } else if (pos == 0) {
      return {};
    }
    const std::streamoff step = std::min(kBlock, pos);
    pos -= step;
    std::string block(static_cast<size_t>(step), '\0');
    in.seekg(pos);
    // A failed read gives "" rather than a partial line.
    if (!in.read(block.data(), step)) return {};
    tail.insert(0, block);
  }
}

}  // namespace

std::string history_body(const std::string& runs_dir) {
  std::vector<std::string> ids;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(runs_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Only names ending in ".jsonl" with at least one character before that ending count; the id
    // is the name without it.
    if (name.size() > 6 && name.compare(name.size() - 6, 6, ".jsonl") == 0) ids.push_back(name.substr(0, name.size() - 6));
  }
  // Descending text order, so for ids in the run_id_for_time form a later start comes first.
  std::sort(ids.begin(), ids.end(), std::greater<std::string>());
  if (ids.size() > kHistoryRuns) ids.resize(kHistoryRuns);

  JsonWriter w;
  w.begin_array();
  for (const std::string& id : ids) {
    const std::string path = run_file_path(runs_dir, id);
    const std::string header = first_line(path);
    std::string summary = last_line(path);
    // A last line that is not a complete summary object marks the run "incomplete" below.
    if (summary.find("\"ev\":\"summary\"") == std::string::npos || !is_json_object(summary)) summary.clear();
    // The name is looked up only from the "gpu" object onward, so an earlier "name" key in the
    // header is not taken.
    const size_t gpu_at = header.find("\"gpu\":{");
    w.begin_object();
    w.kv("id", id);
    w.kv("preset", json_get_string(header, "preset"));
    w.kv("gpu", gpu_at == std::string::npos ? std::string() : json_get_string(std::string_view(header).substr(gpu_at), "name"));
    w.kv("started", json_get_number(header, "started", 0));
    w.kv("verdict", summary.empty() ? std::string("incomplete") : json_get_string(summary, "verdict"));
    w.kv("duration", summary.empty() ? 0.0 : json_get_number(summary, "duration", 0));
    w.kv("host", json_get_string(header, "host"));
    w.end();
  }
  w.end();
  return std::move(w.out);
}
