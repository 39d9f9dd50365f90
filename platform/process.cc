#include "platform/process.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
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

  FileActions actions;
  // The dup2s come first so that a write end that happens to be 0, 1 or 2
  // (our own standard descriptors closed) is copied before it is replaced.
  posix_spawn_file_actions_adddup2(&actions.fa, write_end.get(), 1);
  posix_spawn_file_actions_adddup2(&actions.fa, write_end.get(), 2);
  posix_spawn_file_actions_addopen(&actions.fa, 0, "/dev/null", O_RDONLY, 0);
  // A backstop for descriptors opened without close-on-exec by code we do
  // not control (std::ofstream, libraries).
  posix_spawn_file_actions_addclosefrom_np(&actions.fa, 3);

  SpawnAttr attr(POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr.attr, 0);

  std::vector<std::string> words;
  words.reserve(args.size() + 1);
  words.push_back(program);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv = make_argv(words);

  pid_t pid = 0;
  // glibc reports a failed exec (ENOENT, EACCES ...) through the result.
  int rc = ::posix_spawn(&pid, program.c_str(), &actions.fa, &attr.attr, argv.data(), environ);
  write_end.reset();  // so that our read end sees the end once the child's copies close
  if (rc != 0) return SpawnOutcome::kStartFailed;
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
