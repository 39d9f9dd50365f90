/*
 * Process, file, thread and filesystem helpers for Linux tests. run_program spawns a child with a
 * merged environment and collects its stdout and stderr together. TempDir, ScratchFs, NoFileGrowth
 * and FifoTrap each set up a condition in the constructor and undo it in the destructor, and the
 * /proc readers inspect this process's threads.
 */
#include "tests/support/test_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "platform/small_file.h"
#include "tests/support/eventually.h"

extern char** environ;

ProgramResult run_program(const std::vector<std::string>& argv,
                          const std::vector<std::string>& env) {
  ProgramResult result;
  // Entries are keyed by name, so an entry of env replaces the inherited one: env {"A=2"} over an
  // inherited A=1 gives the child A=2.
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    size_t eq = kv.find('=');
    vars[kv.substr(0, eq)] = kv;
  }
  for (const auto& kv : env) vars[kv.substr(0, kv.find('='))] = kv;
  std::vector<std::string> env_strings;
  for (auto& [k, v] : vars) env_strings.push_back(v);
  std::vector<char*> envp, args;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  // posix_spawn takes pointers to mutable characters, so argv is copied; the copies must live
  // until the spawn returns.
  std::vector<std::string> argv_copy = argv;
  for (auto& s : argv_copy) args.push_back(s.data());
  args.push_back(nullptr);

  int fds[2];
  // O_CLOEXEC keeps the pipe out of the child except for its dup2 copies on descriptors 1 and 2;
  // if the pipe can't be made, result is returned as constructed.
  if (pipe2(fds, O_CLOEXEC) != 0) return result;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  // The parent's write end must be closed before reading, or read would never see end of file
  // after the child exits.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return result;
  }
  char buf[65536];
  // The output is read to end of file before waitpid, so a child writing more than the pipe holds
  // is not left blocked.
  for (;;) {
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n > 0) result.output.append(buf, static_cast<size_t>(n));
    else if (n == 0 || errno != EINTR) break;
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Death by a signal is reported as 128 plus its number, as shells do: SIGKILL gives 137.
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) result.exit_code = 128 + WTERMSIG(status);
  return result;
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/orvel-test-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  // When mkdtemp fails path_ stays empty, and the destructor removes nothing.
  if (mkdtemp(buf.data())) path_ = buf.data();
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

void write_file(const std::string& path, const std::string& content) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << content;
}

std::string read_test_file(const std::string& path) {
  // 256 MiB: the most read_small_text is asked to read.
  constexpr size_t kMaxTestFileBytes = size_t{256} << 20;
  return orvel::read_small_text(path, kMaxTestFileBytes);
}

long thread_id() { return ::syscall(SYS_gettid); }

char thread_state(long tid) {
  const std::string stat = read_test_file("/proc/self/task/" + std::to_string(tid) + "/stat");
  // "tid (name) S ...": the name may hold spaces and parentheses.
  const size_t close = stat.rfind(')');
  // Returns 0 when the file can't be read or ends too soon after the name.
  if (close == std::string::npos || close + 2 >= stat.size()) return 0;
  // The state letter sits two characters past the last ')', after one space.
  return stat[close + 2];
}

void settle_thread_count() {
  long tid = 0;
  // A just-joined thread may still have its /proc task entry; waiting up to 10 s for that tid to
  // vanish keeps it out of thread counts read afterwards.
  std::thread([&tid] { tid = thread_id(); }).join();
  const std::string task = "/proc/self/task/" + std::to_string(tid);
  eventually([&] { return !std::filesystem::exists(task); }, 10000);
}

int connect_loopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

ScratchFs::ScratchFs(unsigned long long size_bytes) {
  const std::string options = "size=" + std::to_string(size_bytes) + ",mode=0755";
  // Mounting needs privileges; mounted_ records whether it worked and guards both make_read_only
  // and the unmount.
  mounted_ = ::mount("tmpfs", dir_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
}

ScratchFs::~ScratchFs() {
  // MNT_DETACH detaches the mount even while files in it are still open.
  if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
}

bool ScratchFs::make_read_only() {
  return mounted_ && ::mount(nullptr, dir_.path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV,
                             nullptr) == 0;
}

NoFileGrowth::NoFileGrowth() {
  struct rlimit lim {};
  ::getrlimit(RLIMIT_FSIZE, &lim);
  old_limit_ = lim.rlim_cur;
  // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of killing the process.
  old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
  // Only the soft limit drops to 0, so the destructor can raise it back to the saved value.
  lim.rlim_cur = 0;
  ::setrlimit(RLIMIT_FSIZE, &lim);
}

NoFileGrowth::~NoFileGrowth() {
  struct rlimit lim {};
  ::getrlimit(RLIMIT_FSIZE, &lim);
  lim.rlim_cur = static_cast<rlim_t>(old_limit_);
  ::setrlimit(RLIMIT_FSIZE, &lim);
  ::signal(SIGXFSZ, old_handler_);
}

FifoTrap::FifoTrap(std::vector<std::string> paths, int grace_ms) : paths_(std::move(paths)) {
  // A path that can't be made, for example one that exists, is left as it is.
  for (const std::string& p : paths_) ::mkfifo(p.c_str(), 0644);
  thread_ = std::thread([this, grace_ms] {
    const auto free_at = std::chrono::steady_clock::now() + std::chrono::milliseconds(grace_ms);
    // Read ends held open from the grace's end on, so that a set-free writer
    // never meets a pipe without a reader.
    std::vector<int> readers(paths_.size(), -1);
    while (!stop_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      // During the grace period nothing is opened, so a reader that opens a path stays blocked.
      if (std::chrono::steady_clock::now() < free_at) continue;
      for (size_t i = 0; i < paths_.size(); ++i) {
        // Opening for writing without waiting succeeds only while a reader
        // waits; closing at once gives that reader its end of file.
        int fd = ::open(paths_[i].c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
          ++freed_;  // before the close that lets the reader go on
          ::close(fd);
        }
        // The read end is opened once after the grace and drained each round with non-blocking
        // reads, so writers don't fill the pipe.
        if (readers[i] < 0) readers[i] = ::open(paths_[i].c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        char buf[4096];
        while (readers[i] >= 0 && ::read(readers[i], buf, sizeof buf) > 0) {
        }
      }
    }
    for (int fd : readers) {
      if (fd >= 0) ::close(fd);
    }
  });
}

FifoTrap::~FifoTrap() {
  // The thread sees stop_ within one 20 ms sleep and one round of the paths, then closes its read
  // ends before join returns.
  stop_ = true;
  thread_.join();
}
