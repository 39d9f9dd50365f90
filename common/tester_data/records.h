// The records of the tester's line files (data_files.h), as the tester writes
// them and both programs read them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orvel {

// results.jsonl: {"t":<wall seconds, six decimals>,"run":<id>,"step":<label>,
// "r":<result line>} with the worker's result line inserted unchanged.
std::string results_record(double wall_t, const std::string& run_id, const std::string& step_label,
                           std::string_view result_line);

// results.jsonl: the end of a RAM or disk test that ended without its result
// line, stopped (status "stopped", msg "") or unable to run or to go on
// (status "error", msg the English reason):
// {"t":...,"run":<id>,"step":<label>,"end":{"dev":"ram"|"disk","path":<the
// disk's path, "" for RAM>,"status":...,"msg":...}}. It has no "r", so readers
// that take the results by their kind pass it over.
std::string end_record(double wall_t, const std::string& run_id, const std::string& step_label, const std::string& dev,
                       const std::string& path, const std::string& status, const std::string& msg);

// cores.jsonl records; "t" is wall-clock seconds with six decimals (older
// testers wrote two). A record without "dev" is a GPU record.
// An SM of the run GPU: kind "mismatch" or "crash"; readings -1 when unknown.
std::string sm_core_record(double wall_t, const std::string& run_id, int sm, const char* kind, uint64_t n,
                           const std::string& test, double clk, double temp, double power);
// A CPU thread.
std::string cpu_core_record(double wall_t, const std::string& run_id, int cpu, const char* kind, uint64_t n,
                            const std::string& test);
// A RAM or disk result with errors, or the errors a RAM test's tick counted
// that no earlier record of the test holds (the records of one RAM test sum
// to its count): dev and kind are the result's kind.
std::string result_core_record(double wall_t, const std::string& run_id, const std::string& dev, uint64_t n,
                               const std::string& test, const std::string& path, const std::string& msg);
// Wrong results of the card that no SM of it can take (the worker read back
// an id that is not one of the card's SMs): a GPU record without "sm", kind
// "mismatch", with the readings; readers list it with the places that have
// no number.
std::string unitless_mismatch_record(double wall_t, const std::string& run_id, uint64_t n, const std::string& test,
                                     double clk, double temp, double power);
// A crash that named no unit: dev "cpu", "ram" or "disk" for a step that
// tests that device; "" for the card, a GPU record that carries the readings
// instead. Kind "crash", n 0, msg the crash line's message; no unit key, so
// readers list it with the places that have no number.
std::string unitless_crash_record(double wall_t, const std::string& run_id, const std::string& dev,
                                  const std::string& test, const std::string& msg, double clk, double temp,
                                  double power);

// The record that a run keeps of a unit last, past its limit of cores.jsonl
// records (run_stats.h): the same record with "capped":true at its end, so
// that readers know that the run's records of that unit are only part of
// what it counted. Readers that do not know the key read it as before.
std::string capped_core_record(std::string record);

}  // namespace orvel
