/*
 * Builds the XDG-style folder paths from the environment on each call. An empty variable counts as
 * unset, and with neither that variable nor HOME the path is ".", so relative to the working
 * directory.
 */
#include "common/folders.h"

#include <cstdlib>

namespace orvel {

namespace {

std::string env_or_empty(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string xdg_dir(const char* var, const char* home_suffix) {
  std::string dir = env_or_empty(var);
  if (!dir.empty()) return dir;
  std::string home = env_or_empty("HOME");
  if (!home.empty()) return home + home_suffix;
  return ".";
}

}  // namespace

std::string local_data_dir() { return xdg_dir("XDG_DATA_HOME", "/.local/share"); }
std::string config_dir() { return xdg_dir("XDG_CONFIG_HOME", "/.config"); }

std::string tester_data_dir() { return local_data_dir() + "/OrvelGPU"; }

}  // namespace orvel
