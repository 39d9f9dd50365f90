// The "cuLaunchKernel" lines of the simulated CUDA driver's call log:
//   cuLaunchKernel <kernel> grid=G block=B args=ptr:N,u32:N,... [ctl=a,b,...]
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct LoggedLaunch {
  std::string kernel;
  unsigned grid = 0, block = 0;
  std::vector<std::string> arg_types;  // "ptr", "u32", "u64"
  std::vector<std::uint64_t> args;
  // The Ctl block of a work-queue launch as logged: next,total,items,
  // only_sm,seed,iters,0,0; empty for the other kernels.
  std::string ctl;
  int only_sm = 0;  // fields of ctl, 0 without one
  unsigned long seed = 0, iters = 0;
};

LoggedLaunch parse_launch(const std::string& line);
// The launches in the whole text of a call log, in order; those of `kernel`
// only when it is given.
std::vector<LoggedLaunch> logged_launches(const std::string& log, const std::string& kernel = "");
