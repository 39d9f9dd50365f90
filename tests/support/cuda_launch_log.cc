/*
 * Turns the simulated CUDA driver's call log into LoggedLaunch records: logged_launches keeps the
 * launch lines and hands each to parse_launch, which reads its key=value words.
 */
#include "tests/support/cuda_launch_log.h"

#include <sstream>

#include "common/base/text.h"

LoggedLaunch parse_launch(const std::string& line) {
  LoggedLaunch r;
  std::istringstream in(line);
  std::string word;
  in >> word >> r.kernel;
  while (in >> word) {
    const size_t eq = word.find('=');
    const std::string key = word.substr(0, eq), value = word.substr(eq + 1);
    if (key == "grid") r.grid = static_cast<unsigned>(std::stoul(value));
    if (key == "block") r.block = static_cast<unsigned>(std::stoul(value));
    if (key == "ctl") {
      r.ctl = value;
      std::vector<std::string> v;
      std::istringstream list(value);
      for (std::string part; std::getline(list, part, ',');) v.push_back(part);
      // Fields 3 to 5 are only_sm, seed and iters, so a ctl list of fewer than six fields leaves
      // them at 0; "ctl=0,8,8,2,7,100,0,0" gives only_sm 2, seed 7, iters 100.
      if (v.size() > 5) {
        r.only_sm = std::stoi(v[3]);
        r.seed = std::stoul(v[4]);
        r.iters = std::stoul(v[5]);
      }
    }
    if (key == "args") {
      std::istringstream list(value);
      std::string arg;
      while (std::getline(list, arg, ',')) {
        const size_t colon = arg.find(':');
        r.arg_types.push_back(arg.substr(0, colon));
        r.args.push_back(std::stoull(arg.substr(colon + 1)));
      }
    }
  }
  return r;
}

std::vector<LoggedLaunch> logged_launches(const std::string& log, const std::string& kernel) {
  std::vector<LoggedLaunch> found;
  for (const std::string& line : orvel::split_lines(log)) {
    // Only lines that start with "cuLaunchKernel " and hold " args=" are parsed; every other log
    // line is skipped.
    if (line.rfind("cuLaunchKernel ", 0) != 0 || line.find(" args=") == std::string::npos) continue;
    LoggedLaunch launch = parse_launch(line);
    if (kernel.empty() || launch.kernel == kernel) found.push_back(std::move(launch));
  }
  return found;
}
