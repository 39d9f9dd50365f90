// Helpers shared by the tests: running a program and capturing its output,
// temporary folders.
#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

struct ProgramResult {
  int exit_code = -1;  // 128 + signal when a signal ended it
  std::string output;  // standard output and standard error together
};

// Runs argv[0] (a path) with extra environment entries "NAME=value" added to
// (or replacing those of) this process's environment. Waits for the end.
ProgramResult run_program(const std::vector<std::string>& argv,
                          const std::vector<std::string>& env = {});

// A fresh folder under $TMPDIR (or /tmp), removed with its content on
// destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void write_file(const std::string& path, const std::string& content);

// A blocking, close-on-exec client socket connected to 127.0.0.1:port; -1
// when the connection fails. The caller closes it.
int connect_loopback(int port);

// Named pipes created at `paths` for as long as the object lives. A reader
// that a pipe has stuck (in its open or its read) is set free once
// `grace_ms` have passed, as if a writer had come and gone, so that a test
// of "never blocks" fails instead of hanging.
class FifoTrap {
 public:
  FifoTrap(std::vector<std::string> paths, int grace_ms = 3000);
  ~FifoTrap();
  FifoTrap(const FifoTrap&) = delete;
  FifoTrap& operator=(const FifoTrap&) = delete;

 private:
  std::vector<std::string> paths_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};
