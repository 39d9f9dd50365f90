// Running orvel-gpu --worker against the simulated driver and reading its
// lines and the driver's call log, for the GPU worker tests.
#pragma once

#include <string>
#include <vector>

#include "common/text.h"
#include "tests/support/test_support.h"

namespace orvel::tester {

struct WorkerRun {
  int exit_code = -1;
  std::vector<std::string> lines;
  std::string log;  // the simulator's call log

  // Lines whose "ev" is `ev`.
  std::vector<std::string> of(const std::string& ev) const {
    std::vector<std::string> found;
    for (const std::string& l : lines)
      if (l.rfind("{\"ev\":\"" + ev + "\"", 0) == 0) found.push_back(l);
    return found;
  }
  std::string last() const { return lines.empty() ? "" : lines.back(); }
};

inline WorkerRun run_worker(const std::string& config, std::vector<std::string> args) {
  TempDir dir;
  std::vector<std::string> argv = {ORVEL_GPU_EXE, "--worker"};
  argv.insert(argv.end(), args.begin(), args.end());
  ProgramResult r = run_program(argv, {"LD_LIBRARY_PATH=" SIM_CUDA_DIR, "ORVEL_SIM_CUDA=" + config,
                                       "ORVEL_SIM_LOG=" + dir.file("log")});
  WorkerRun run;
  run.exit_code = r.exit_code;
  for (const std::string& l : split_lines(r.output))
    if (!l.empty()) run.lines.push_back(l);
  run.log = read_whole_file(dir.file("log"));
  return run;
}

// The raw JSON value of `key` in a flat line (an object or array value runs
// to its first closing bracket).
inline std::string field(const std::string& line, const std::string& key) {
  const std::string quoted = "\"" + key + "\":";
  size_t at = line.find(quoted);
  if (at == std::string::npos) return "<missing " + key + ">";
  at += quoted.size();
  size_t end;
  if (line[at] == '{' || line[at] == '[')
    end = line.find(line[at] == '{' ? '}' : ']', at) + 1;
  else if (line[at] == '"')
    end = line.find('"', at + 1) + 1;
  else
    end = line.find_first_of(",}", at);
  return line.substr(at, end - at);
}

// The top-level keys of a line, in the order written.
inline std::vector<std::string> keys(const std::string& line) {
  std::vector<std::string> found;
  int depth = 0;
  bool in_string = false, expect_key = false;
  std::string current;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (in_string) {
      if (c == '\\') {
        if (depth == 1 && expect_key) current += line[i + 1];
        ++i;
      } else if (c == '"') {
        in_string = false;
        if (depth == 1 && expect_key) {
          found.push_back(current);
          expect_key = false;
        }
      } else if (depth == 1 && expect_key) {
        current += c;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
      current.clear();
    } else if (c == '{' || c == '[') {
      ++depth;
      expect_key = depth == 1;
    } else if (c == '}' || c == ']') {
      --depth;
    } else if (c == ',' && depth == 1) {
      expect_key = true;
    }
  }
  return found;
}

inline long long number(const std::string& line, const std::string& key) {
  return std::stoll(field(line, key));
}

// The Ctl seed and only_sm of every launch of `kernel` in the call log.
struct LoggedLaunch {
  int only_sm;
  unsigned long seed, iters;
};
inline std::vector<LoggedLaunch> launches_of(const std::string& log, const std::string& kernel) {
  std::vector<LoggedLaunch> found;
  for (const std::string& l : split_lines(log)) {
    if (l.rfind("cuLaunchKernel " + kernel + " ", 0) != 0) continue;
    size_t at = l.find(" ctl=");
    if (at == std::string::npos) continue;
    std::vector<std::string> v;
    std::string rest = l.substr(at + 5);
    for (size_t p = 0; p != std::string::npos;) {
      size_t comma = rest.find(',', p);
      v.push_back(rest.substr(p, comma == std::string::npos ? comma : comma - p));
      p = comma == std::string::npos ? comma : comma + 1;
    }
    found.push_back({std::stoi(v[3]), std::stoul(v[4]), std::stoul(v[5])});
  }
  return found;
}

}  // namespace orvel::tester
