/*
 * Builds the JSON record lines of results.jsonl and cores.jsonl. Every "t" goes through
 * wall_time_json, so records and reset times compare at six decimals. The results records write
 * their text directly. The cores records open with record_head's shared fields and add their unit
 * keys, kind, "n" and readings through a JsonWriter. capped_core_record marks an already built
 * record.
 */
#include "common/tester_data/records.h"

#include "common/json/json_writer.h"
#include "common/tester_data/data_files.h"

namespace orvel {

std::string results_record(double wall_t, const std::string& run_id, const std::string& step_label,
                           std::string_view result_line) {
  // The worker's result line is spliced in as raw text, so "r" holds it exactly as written. Unlike
  // cores records, this one has no "src".
  std::string out = "{\"t\":";
  out += wall_time_json(wall_t);
  out += ",\"run\":";
  out += json_quote(run_id);
  out += ",\"step\":";
  out += json_quote(step_label);
  out += ",\"r\":";
  out += result_line;
  out += '}';
  return out;
}

std::string end_record(double wall_t, const std::string& run_id, const std::string& step_label, const std::string& dev,
                       const std::string& path, const std::string& status, const std::string& msg) {
  JsonWriter w;
  w.begin_object().key("t").raw(wall_time_json(wall_t)).kv("run", run_id).kv("step", step_label);
  // The nested "end" object and the absence of "r" are what tell readers that this line is an
  // ended test and not a result.
  w.key("end").begin_object().kv("dev", dev).kv("path", path).kv("status", status).kv("msg", msg).end();
  w.end();
  return w.take();
}

namespace {

// Every cores.jsonl record starts with "t", "src":"run" and "run", in that order. It returns the
// writer still inside the open object so callers can chain more members.
JsonWriter& record_head(JsonWriter& w, double wall_t, const std::string& run_id) {
  return w.begin_object().key("t").raw(wall_time_json(wall_t)).kv("src", "run").kv("run", run_id);
}

}  // namespace

std::string sm_core_record(double wall_t, const std::string& run_id, int sm, const char* kind, uint64_t n,
                           const std::string& test, double clk, double temp, double power) {
  JsonWriter w;
  // No "dev" is written here, and readers take a record without "dev" as a GPU record keyed by
  // "sm".
  record_head(w, wall_t, run_id).kv("sm", sm).kv("kind", kind);
  w.kv("n", static_cast<unsigned long long>(n)).kv("test", test);
  w.kv("clk", clk).kv("temp", temp).kv("power", power).end();
  return w.take();
}

std::string cpu_core_record(double wall_t, const std::string& run_id, int cpu, const char* kind, uint64_t n,
                            const std::string& test) {
  JsonWriter w;
  record_head(w, wall_t, run_id).kv("dev", "cpu").kv("cpu", cpu).kv("kind", kind);
  w.kv("n", static_cast<unsigned long long>(n)).kv("test", test).end();
  return w.take();
}

std::string result_core_record(double wall_t, const std::string& run_id, const std::string& dev, uint64_t n,
                               const std::string& test, const std::string& path, const std::string& msg) {
  JsonWriter w;
  // "kind" repeats "dev", so a RAM or disk record's kind is "ram" or "disk".
  record_head(w, wall_t, run_id).kv("dev", dev).kv("kind", dev);
  w.kv("n", static_cast<unsigned long long>(n)).kv("test", test).kv("path", path).kv("msg", msg).end();
  return w.take();
}

std::string unitless_mismatch_record(double wall_t, const std::string& run_id, uint64_t n, const std::string& test,
                                     double clk, double temp, double power) {
  JsonWriter w;
  record_head(w, wall_t, run_id).kv("kind", "mismatch").kv("n", static_cast<unsigned long long>(n)).kv("test", test);
  w.kv("clk", clk).kv("temp", temp).kv("power", power).end();
  return w.take();
}

std::string unitless_crash_record(double wall_t, const std::string& run_id, const std::string& dev,
                                  const std::string& test, const std::string& msg, double clk, double temp,
                                  double power) {
  JsonWriter w;
  record_head(w, wall_t, run_id);
  // With dev empty the record is the card's and carries the readings; with a dev it carries
  // neither readings nor a unit key.
  if (!dev.empty()) w.kv("dev", dev);
  w.kv("kind", "crash").kv("n", 0ULL).kv("test", test);
  if (dev.empty()) w.kv("clk", clk).kv("temp", temp).kv("power", power);
  w.kv("msg", msg).end();
  return w.take();
}

std::string capped_core_record(std::string record) {
  // Inserts before the closing brace: {"n":3} becomes {"n":3,"capped":true}. An empty text, or one
  // not ending in '}', is returned as it came.
  if (record.empty() || record.back() != '}') return record;
  record.insert(record.size() - 1, ",\"capped\":true");
  return record;
}

}  // namespace orvel
