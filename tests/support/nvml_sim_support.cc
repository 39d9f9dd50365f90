/*
 * RAII holders for the NVML simulator tests: ScopedEnv swaps an environment variable and puts back
 * the earlier state, and LoadedSimNvml keeps one simulator variant open with dlopen until
 * destruction.
 */
#include "tests/support/nvml_sim_support.h"

#include <dlfcn.h>

#include <cstdlib>

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  if (const char* old = std::getenv(name)) {
    old_ = old;
    had_old_ = true;
  }
  if (value != nullptr) setenv(name, value, 1);
  else unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  if (had_old_) setenv(name_.c_str(), old_.c_str(), 1);
  else unsetenv(name_.c_str());
}

LoadedSimNvml::LoadedSimNvml(const std::string& variant) {
  std::string path = std::string(SIM_NVML_ROOT) + "/" + variant + "/libnvidia-ml.so.1";
  // A failed dlopen leaves handle_ null, which loaded() reports and the destructor skips.
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

LoadedSimNvml::~LoadedSimNvml() {
  if (handle_ != nullptr) dlclose(handle_);
}

bool real_nvml_present() {
  // Opened by name only to probe, then closed at once.
  void* h = dlopen("libnvidia-ml.so.1", RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) return false;
  dlclose(h);
  return true;
}
