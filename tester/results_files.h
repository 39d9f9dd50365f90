// The shared line files in the tester's data folder that outlive runs:
// results.jsonl (every CPU, RAM and disk result) and cores.jsonl (every
// incident a run found). The agent reads them and appends to them too, so
// each record goes in with one write (see append_jsonl_record).
//
// These are plain functions on paths and texts; the Runner serialises its
// own writers with its file lock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

std::string results_file_path(const std::string& data_dir);  // <data_dir>/results.jsonl
std::string cores_file_path(const std::string& data_dir);    // <data_dir>/cores.jsonl

// Appends one record line: one write, preceded by a LF when the file does not
// end with one (a torn earlier line then stays a line of its own, which
// readers skip). False when the record was lost.
bool append_jsonl_record(const std::string& path, std::string_view record);

// {"t":<wall seconds, six decimals>,"run":<id>,"step":<label>,"r":<result line>}
// with the result line inserted unchanged.
std::string results_record(double wall_t, const std::string& run_id, const std::string& step_label,
                           std::string_view result_line);

// cores.jsonl records; "t" is wall-clock seconds.
// An SM of the run GPU: kind "mismatch" or "crash"; readings -1 when unknown.
std::string sm_core_record(double wall_t, const std::string& run_id, int sm, const char* kind, uint64_t n,
                           const std::string& test, double clk, double temp, double power);
// A CPU thread.
std::string cpu_core_record(double wall_t, const std::string& run_id, int cpu, const char* kind, uint64_t n,
                            const std::string& test);
// A RAM or disk result with errors: dev and kind are the result's kind.
std::string result_core_record(double wall_t, const std::string& run_id, const std::string& dev, uint64_t n,
                               const std::string& test, const std::string& path, const std::string& msg);
