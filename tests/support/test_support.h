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

// The text of a regular file the test made or a /proc file (at most 256 MiB,
// never waiting on a FIFO); "" when it cannot be read.
std::string read_test_file(const std::string& path);

// The kernel's id of the calling thread, and the state letter the kernel
// shows for a thread of this process ('R' running, 'S' asleep in a wait, ...;
// 0 when it cannot be read): a test can tell that its threads have reached a
// wait without sleeping on a guess.
long thread_id();
char thread_state(long tid);

// Starts and joins one thread, then waits (up to 10 s) until the kernel has
// reaped it. Some runtimes (ThreadSanitizer) start a helper thread with the
// first thread, and a joined thread can still be counted for a moment: call
// this before taking a thread count that a test compares against.
void settle_thread_count();

// A small memory file system (tmpfs of `size_bytes`) mounted on a fresh
// folder, for tests of a full or read-only disk; unmounted on destruction.
// Mounting needs the right to (root in the test machines): check mounted()
// and skip without it.
class ScratchFs {
 public:
  explicit ScratchFs(unsigned long long size_bytes);
  ~ScratchFs();
  ScratchFs(const ScratchFs&) = delete;
  ScratchFs& operator=(const ScratchFs&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& path() const { return dir_.path(); }
  std::string file(const std::string& name) const { return dir_.file(name); }
  // From now on nothing can be written in it; false when that failed.
  bool make_read_only();

 private:
  TempDir dir_;
  bool mounted_ = false;
};

// A blocking, close-on-exec client socket connected to 127.0.0.1:port; -1
// when the connection fails. The caller closes it.
int connect_loopback(int port);

// While it lives, no regular file of this process can grow (the file size
// limit is 0, and its signal ignored): a write fails as on a full disk, for
// root too.
class NoFileGrowth {
 public:
  NoFileGrowth();
  ~NoFileGrowth();
  NoFileGrowth(const NoFileGrowth&) = delete;
  NoFileGrowth& operator=(const NoFileGrowth&) = delete;

 private:
  unsigned long long old_limit_ = 0;
  void (*old_handler_)(int) = nullptr;
};

// Named pipes created at `paths` for as long as the object lives. A reader
// that a pipe has stuck (in its open or its read) is set free once
// `grace_ms` have passed, as if a writer had come and gone, and a writer (in
// its open or a write to a full pipe) as if a reader had come and taken all,
// so that a test of "never blocks" fails instead of hanging.
class FifoTrap {
 public:
  FifoTrap(std::vector<std::string> paths, int grace_ms = 3000);
  ~FifoTrap();
  FifoTrap(const FifoTrap&) = delete;
  FifoTrap& operator=(const FifoTrap&) = delete;

  // Readers that were found waiting on one of the FIFOs and let go.
  int freed() const { return freed_.load(); }

 private:
  std::vector<std::string> paths_;
  std::atomic<bool> stop_{false};
  std::atomic<int> freed_{0};
  std::thread thread_;
};
