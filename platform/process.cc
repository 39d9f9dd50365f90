#include "platform/process.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

namespace orvel {


namespace {

std::mutex g_abandoned_mutex;
std::vector<int> g_abandoned;  // children still running when their wait gave up

void reap_abandoned() {
  std::lock_guard<std::mutex> lock(g_abandoned_mutex);
  std::erase_if(g_abandoned, [](int pid) {
    int status = 0;
    pid_t r;
    do {
      r = ::waitpid(pid, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    return r != 0;  // reaped, or no longer ours
  });
}

std::vector<char*> make_argv(std::vector<std::string>& words) {
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  return argv;
}

// Signal state every child starts with, whatever this process has set up:
// ignored dispositions and blocked signals would otherwise survive exec.
struct SpawnAttr {
  posix_spawnattr_t attr;
  explicit SpawnAttr(short extra_flags) {
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    sigset_t empty;
    sigemptyset(&empty);
    posix_spawnattr_setsigmask(&attr, &empty);
    posix_spawnattr_setflags(&attr, static_cast<short>(POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK |
                                                       extra_flags));
  }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr); }
};

struct FileActions {
  posix_spawn_file_actions_t fa;
  FileActions() { posix_spawn_file_actions_init(&fa); }
  ~FileActions() { posix_spawn_file_actions_destroy(&fa); }
};

}  // namespace

namespace {

// Everything a piped child needs between fork and exec, prepared before the
// fork: after it only async-signal-safe calls are allowed (other threads may
// have held locks, of malloc among others, at the moment of the fork).
struct PipedExec {
  const char* program;
  char* const* argv;
  int output_fd;  // write end of the output pipe
  int report_fd;  // close-on-exec: gets errno when the exec fails
  pid_t parent;   // this process
};

[[noreturn]] void fail_in_child(int report_fd) {
  int err = errno;
  (void)!::write(report_fd, &err, sizeof err);
  ::_exit(127);
}

// The child's side: its own process group, death with the thread that
// started it, default signal handling, /dev/null as input, the pipe as
// output and error, nothing else inherited, then the program.
[[noreturn]] void exec_piped_child(const PipedExec& e) {
  int report = e.report_fd;
  // Out of the way of the standard descriptors (ours may have been closed).
  if (report < 3) report = ::fcntl(report, F_DUPFD_CLOEXEC, 3);
  if (report < 0) ::_exit(127);
  ::setpgid(0, 0);
  // A worker must never outlive its runner: when the starting thread ends
  // (the tester killed with SIGKILL included) the kernel kills the child.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail_in_child(report);
  // The parent may have died before that took effect; the child then
  // belongs to another process already.
  if (::getppid() != e.parent) ::_exit(127);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig : {SIGPIPE, SIGINT, SIGTERM}) ::sigaction(sig, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // The dup2s come first so that an output end that happens to be 0, 1 or 2
  // is copied before it is replaced.
  if (::dup2(e.output_fd, 1) < 0 || ::dup2(e.output_fd, 2) < 0) fail_in_child(report);
  const int in = ::open("/dev/null", O_RDONLY);
  if (in < 0) fail_in_child(report);
  if (in != 0) {
    if (::dup2(in, 0) < 0) fail_in_child(report);
    ::close(in);
  }
  // A backstop for descriptors opened without close-on-exec by code we do
  // not control (std::ofstream, libraries); the report pipe closes on exec.
  const unsigned keep = static_cast<unsigned>(report);
  if (keep > 3) ::syscall(SYS_close_range, 3u, keep - 1, 0u);
  ::syscall(SYS_close_range, keep + 1, ~0u, 0u);
  ::execve(e.program, e.argv, environ);
  fail_in_child(report);
}

}  // namespace

SpawnOutcome spawn_piped(const std::string& program, const std::vector<std::string>& args,
                         PipedChild* child) {
  reap_abandoned();

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return SpawnOutcome::kPipeFailed;
  UniqueFd read_end(fds[0]);
  UniqueFd write_end(fds[1]);
  // Only our end is non-blocking; the child's writes must block when full.
  int fl = ::fcntl(read_end.get(), F_GETFL);
  if (fl < 0 || ::fcntl(read_end.get(), F_SETFL, fl | O_NONBLOCK) != 0) return SpawnOutcome::kPipeFailed;
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return SpawnOutcome::kPipeFailed;
  UniqueFd report_read(report[0]);
  UniqueFd report_write(report[1]);

  std::vector<std::string> words;
  words.reserve(args.size() + 1);
  words.push_back(program);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv = make_argv(words);
  const PipedExec exec{program.c_str(), argv.data(), write_end.get(), report_write.get(), ::getpid()};

  const pid_t pid = ::fork();
  if (pid == 0) exec_piped_child(exec);
  write_end.reset();  // so that our read end sees the end once the child's copies close
  report_write.reset();
  if (pid < 0) return SpawnOutcome::kStartFailed;
  // The child's group exists before anyone can signal it (the child sets it
  // too: whichever runs first).
  ::setpgid(pid, pid);

  // End of file: the exec succeeded; an errno: it failed and the child ends.
  int err = 0;
  ssize_t n;
  do {
    n = ::read(report_read.get(), &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  if (n > 0) {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return SpawnOutcome::kStartFailed;
  }
  child->pid = pid;
  child->output = std::move(read_end);
  return SpawnOutcome::kStarted;
}

void kill_process_group(int pid) {
  if (pid <= 0) return;
  // The child leads its own group; if the group is already gone (the leader
  // was reaped elsewhere), fall back to the pid itself.
  if (::kill(-pid, SIGKILL) != 0) ::kill(pid, SIGKILL);
}

WaitResult wait_process(int pid, int timeout_ms) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
  auto nap = std::chrono::milliseconds(1);
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      if (WIFEXITED(status)) return {WaitOutcome::kExited, WEXITSTATUS(status)};
      if (WIFSIGNALED(status)) return {WaitOutcome::kSignaled, WTERMSIG(status)};
      continue;  // stopped or continued: not an end
    }
    if (r < 0) {
      if (errno == EINTR) continue;
      return {WaitOutcome::kFailed, 0};
    }
    auto now = Clock::now();
    if (now >= deadline) return {WaitOutcome::kRunning, 0};
    std::this_thread::sleep_for(std::min<Clock::duration>(nap, deadline - now));
    nap = std::min(nap * 2, std::chrono::milliseconds(10));
  }
}

void abandon_process(int pid) {
  if (pid <= 0) return;
  std::lock_guard<std::mutex> lock(g_abandoned_mutex);
  g_abandoned.push_back(pid);
}

namespace {

bool is_executable_file(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::eaccess(path.c_str(), X_OK) == 0;
}

std::string default_search_path() {
  size_t n = ::confstr(_CS_PATH, nullptr, 0);
  if (n == 0) return "/bin:/usr/bin";
  std::string s(n, '\0');
  ::confstr(_CS_PATH, s.data(), n);
  s.resize(n - 1);
  return s;
}

}  // namespace

std::string find_program(const std::string& name) {
  if (name.empty()) return "";
  if (name.find('/') != std::string::npos) return name;
  const char* env = std::getenv("PATH");
  std::string path = env ? env : default_search_path();
  size_t start = 0;
  for (;;) {
    size_t colon = path.find(':', start);
    std::string dir = path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    std::string candidate = dir.empty() ? name : dir + "/" + name;
    if (is_executable_file(candidate)) return candidate;
    if (colon == std::string::npos) return "";
    start = colon + 1;
  }
}

std::string self_exe_path() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return "";
  return std::string(buf, static_cast<size_t>(n));
}

bool spawn_detached(const std::string& name, const std::vector<std::string>& args) {
  reap_abandoned();
  FileActions actions;
  posix_spawn_file_actions_addopen(&actions.fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions.fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions.fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions.fa, 3);
  SpawnAttr attr(POSIX_SPAWN_SETSID);

  std::vector<std::string> words;
  words.push_back(name);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv = make_argv(words);
  pid_t pid = 0;
  if (::posix_spawnp(&pid, name.c_str(), &actions.fa, &attr.attr, argv.data(), environ) != 0) return false;
  // It may live as long as the browser it starts; nobody waits for it.
  try {
    std::thread([pid] {
      int status;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    abandon_process(pid);
  }
  return true;
}

void open_url(const std::string& url) { spawn_detached("xdg-open", {url}); }

}  // namespace orvel
