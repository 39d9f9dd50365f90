// Puts a variant of the simulated NVML in front for code running in this
// process. The variant is loaded by path; while it stays loaded, the dynamic
// loader hands the same library to anyone who opens "libnvidia-ml.so.1" by
// name, which is how NvmlLib finds it.
#pragma once

#include <string>

// Sets an environment variable for the life of the object (nullptr value:
// removes it) and restores the previous state afterwards. Not for use while
// other threads read the environment.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ScopedEnv(const char* name, const std::string& value) : ScopedEnv(name, value.c_str()) {}
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::string old_;
  bool had_old_ = false;
};

class LoadedSimNvml {
 public:
  // variant: "default", "oldreasons", "min" or "noinit".
  explicit LoadedSimNvml(const std::string& variant = "default");
  // Unloads it; every NvmlLib that used it must be gone by then.
  ~LoadedSimNvml();
  LoadedSimNvml(const LoadedSimNvml&) = delete;
  LoadedSimNvml& operator=(const LoadedSimNvml&) = delete;
  bool loaded() const { return handle_ != nullptr; }

 private:
  void* handle_ = nullptr;
};

// True when some libnvidia-ml.so.1 can be opened by name without a simulator
// (a machine with the real driver): tests of the missing library skip then.
bool real_nvml_present();
