// The real orveld on a free loopback port: what it serves, how it holds up
// against broken, slow and many clients, and how it stops.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "common/base/text.h"
#include "platform/fd_io.h"
#include "platform/process.h"
#include "platform/small_file.h"
#include "tests/support/eventually.h"
#include "tests/support/test_support.h"

namespace orvel::agent {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

bool send_text(int fd, const std::string& data) {
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

enum class ReadEnd { kClosed, kTimeout, kReset };

// Reads until the server closes or timeout_ms passes.
ReadEnd read_to_close(int fd, std::string* out, int timeout_ms) {
  const auto deadline = Clock::now() + milliseconds(timeout_ms);
  char buf[16384];
  for (;;) {
    int left = static_cast<int>(std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count());
    if (left <= 0) return ReadEnd::kTimeout;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, left) <= 0) continue;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n == 0) return ReadEnd::kClosed;
    if (n < 0) return ReadEnd::kReset;
    out->append(buf, static_cast<size_t>(n));
  }
}

// One request's raw bytes in, the raw answer out ("" when closed unanswered).
std::string round_trip(int port, const std::string& request, int timeout_ms = 10000) {
  int fd = connect_loopback(port);
  if (fd < 0) return "";
  std::string answer;
  if (send_text(fd, request)) read_to_close(fd, &answer, timeout_ms);
  ::close(fd);
  return answer;
}

std::string get_request(const std::string& target, const std::string& host = "127.0.0.1") {
  return "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
}

int status_of(const std::string& answer) {
  return answer.size() > 12 && answer.compare(0, 9, "HTTP/1.1 ") == 0 ? std::stoi(answer.substr(9, 3)) : 0;
}

std::string body_of(const std::string& answer) {
  size_t end = answer.find("\r\n\r\n");
  return end == std::string::npos ? "" : answer.substr(end + 4);
}

// Elements of the "t" array of a history answer.
int history_count(const std::string& body) {
  size_t open = body.find('['), close = body.find(']');
  if (open == std::string::npos || close == std::string::npos) return -1;
  std::string t = body.substr(open + 1, close - open - 1);
  return t.empty() ? 0 : 1 + static_cast<int>(std::count(t.begin(), t.end(), ','));
}

// A /proc/<pid>/status value ("Threads", "VmRSS"), as a number.
long proc_status(int pid, const std::string& key) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line))
    if (line.compare(0, key.size() + 1, key + ":") == 0) return std::stol(line.substr(key.size() + 1));
  return -1;
}

// The descriptors that are not files: sockets, pipes, event descriptors.
// The agent's sampler opens files under /proc, /sys and the state folder for
// a moment every pass, so a count of every descriptor depends on when it is
// taken; what a connection can leave behind is a socket.
int descriptors_not_files(int pid) {
  const std::string fd_dir = "/proc/" + std::to_string(pid) + "/fd";
  int n = 0;
  for (const std::string& name : list_folder(fd_dir)) {
    const std::string target = read_link_text(fd_dir + "/" + name);
    if (!target.empty() && target[0] != '/') ++n;
  }
  return n;
}

// One orveld with its own configuration and state folders.
class Agent {
 public:
  // `exe`: another copy of orveld, for the files it finds beside itself.
  explicit Agent(const std::vector<std::string>& args = {"--port", "0"}, const TempDir* home = nullptr,
                 const std::string& exe = ORVELD_EXE)
      : home_(home ? home : &own_home_) {
    std::vector<std::string> argv = {"XDG_CONFIG_HOME=" + home_->file("cfg"), "XDG_DATA_HOME=" + home_->file("data"),
                                     "HOME=" + home_->path(), exe};
    argv.insert(argv.end(), args.begin(), args.end());
    if (spawn_piped("/usr/bin/env", argv, &child_) != SpawnOutcome::kStarted) child_.pid = 0;
  }
  ~Agent() {
    if (running()) {
      kill_process_group(child_.pid);
      wait_process(child_.pid, 10000);
    }
  }

  bool running() const { return child_.pid > 0 && !ended_; }
  int pid() const { return child_.pid; }
  const std::string& output() const { return output_; }
  const TempDir& home() const { return *home_; }
  std::string state_dir() const { return home_->file("data") + "/Orvel/state"; }

  // The port of the listening line, 0 when the agent ended or said nothing
  // of it within the time.
  int wait_listening(int timeout_ms = 20000) {
    eventually([&] { return read_more(), listening_port() > 0 || ended_early(); }, timeout_ms);
    return listening_port();
  }

  // Sends `signal` and waits for the exit code (-1: still running, 128 + n:
  // killed by signal n).
  int stop(int signal = SIGTERM, int timeout_ms = 15000) {
    ::kill(child_.pid, signal);
    return wait_exit(timeout_ms);
  }

  int wait_exit(int timeout_ms = 15000) {
    if (!ended_) {
      WaitResult r = wait_process(child_.pid, timeout_ms);
      if (r.outcome == WaitOutcome::kExited || r.outcome == WaitOutcome::kSignaled) {
        ended_ = true;
        exit_code_ = r.outcome == WaitOutcome::kExited ? r.value : 128 + r.value;
      }
    }
    read_more();
    return exit_code_;
  }

 private:
  // The number after the last ':' of "orveld: listening on <bind>:<port>\n".
  int listening_port() const {
    static const std::string kLine = "orveld: listening on ";
    size_t at = output_.find(kLine);
    if (at == std::string::npos) return 0;
    size_t end = output_.find('\n', at);
    size_t colon = output_.rfind(':', end);
    if (end == std::string::npos || colon == std::string::npos || colon < at + kLine.size()) return 0;
    return std::atoi(output_.substr(colon + 1, end - colon - 1).c_str());
  }
  void read_more() {
    char buf[4096];
    for (;;) {
      ReadResult r = read_some(child_.output.get(), buf, sizeof buf);
      if (r.outcome != ReadOutcome::kData) break;
      output_.append(buf, r.bytes);
    }
  }
  bool ended_early() {
    if (ended_) return true;
    WaitResult r = wait_process(child_.pid, 0);
    if (r.outcome == WaitOutcome::kRunning) return false;
    ended_ = true;
    exit_code_ = r.outcome == WaitOutcome::kExited ? r.value : 128 + r.value;
    return true;
  }

  TempDir own_home_;
  const TempDir* home_;
  PipedChild child_;
  std::string output_;
  bool ended_ = false;
  int exit_code_ = -1;  // -1 while running
};

TEST(OrveldBinary, ServesALiveReportAndAGrowingHistory) {
  Agent agent;
  int port = agent.wait_listening();
  ASSERT_GT(port, 0) << agent.output();
  EXPECT_NE(agent.output().find("Orvel Monitor 1.2.1-beta\norveld: listening on 127.0.0.1:"), std::string::npos);

  std::string answer;
  ASSERT_TRUE(eventually([&] { return body_of(answer = round_trip(port, get_request("/api/metrics"))).size() > 2; },
                         10000));
  EXPECT_EQ(status_of(answer), 200);
  EXPECT_NE(answer.find("Content-Type: application/json\r\n"), std::string::npos);
  EXPECT_NE(answer.find("Cache-Control: no-store\r\n"), std::string::npos);
  EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos);
  EXPECT_EQ(body_of(answer).front(), '{');
  EXPECT_EQ(body_of(answer).back(), '}');

  int first = history_count(body_of(round_trip(port, get_request("/api/history"))));
  ASSERT_GE(first, 1);
  EXPECT_TRUE(eventually([&] { return history_count(body_of(round_trip(port, get_request("/api/history")))) > first; },
                         10000));
  EXPECT_EQ(history_count(body_of(round_trip(port, get_request("/api/history?last=1")))), 1);
  EXPECT_EQ(agent.stop(SIGINT), 0);
}

TEST(OrveldBinary, RefusesForeignHostsAndCrossSitePosts) {
  Agent agent;
  int port = agent.wait_listening();
  ASSERT_GT(port, 0) << agent.output();
  struct Case {
    std::string request;
    int status;
    std::string body;
  } cases[] = {
      {get_request("/api/metrics", "evil.example:7878"), 403, "forbidden host"},
      {"OPTIONS /api/resume HTTP/1.1\r\nHost: localhost\r\n\r\n", 403, "cross-origin requests are not allowed"},
      {"POST /api/resume HTTP/1.1\r\nHost: localhost\r\n\r\n", 403, "missing X-Orvel header"},
      {"POST /api/resume HTTP/1.1\r\nHost: 127.0.0.1:1\r\nX-Orvel: 1\r\nOrigin: http://evil.example\r\n\r\n", 403,
       "cross-origin request blocked"},
      {"POST /api/resume HTTP/1.1\r\nHost: 127.0.0.1:1\r\nX-Orvel: 1\r\nOrigin: http://127.0.0.1:1\r\n"
       "Content-Length: 5\r\n\r\nabcde",
       200, "{\"ok\":true}"},
      {"GET /favicon.ico HTTP/1.1\r\n\r\n", 204, ""},
      {"GET /nothing HTTP/1.0\r\n\r\n", 404, "not found"},
  };
  for (const Case& tc : cases) {
    std::string answer = round_trip(port, tc.request);
    EXPECT_EQ(status_of(answer), tc.status) << tc.request;
    EXPECT_EQ(body_of(answer), tc.body) << tc.request;
  }
  EXPECT_EQ(agent.stop(), 0);
}

TEST(OrveldBinary, MalformedAndOversizedHeads) {
  Agent agent;
  int port = agent.wait_listening();
  ASSERT_GT(port, 0) << agent.output();
  // No second space in the request line: closed without a word.
  EXPECT_EQ(round_trip(port, "GARBAGE\r\n\r\n"), "");
  EXPECT_EQ(round_trip(port, "GET /api/peers\r\nHost: localhost\r\n\r\n"), "");
  EXPECT_EQ(round_trip(port, std::string("\0\0\0\xff\r\n\r\n", 8)), "");
  // A client that sends half a head and goes away.
  {
    int fd = connect_loopback(port);
    send_text(fd, "GET /api/metr");
    ::close(fd);
  }
  // Past 16 KiB without a blank line, the head is taken as it is.
  std::string huge = "GET /api/peers HTTP/1.1\r\nHost: localhost\r\nX-Pad: " + std::string(20000, 'a');
  int fd = connect_loopback(port);
  send_text(fd, huge);
  std::string answer;
  read_to_close(fd, &answer, 10000);
  ::close(fd);
  EXPECT_EQ(status_of(answer), 200);
  EXPECT_NE(body_of(answer).find("\"self\":true"), std::string::npos);
  // Many header lines, one over the limit.
  std::string lines = "GET /api/peers HTTP/1.1\r\n";
  while (lines.size() < 17000) lines += "X-A: b\r\n";
  EXPECT_EQ(status_of(round_trip(port, lines + "\r\n")), 200);
  EXPECT_EQ(status_of(round_trip(port, get_request("/api/peers"))), 200);
  EXPECT_EQ(agent.stop(), 0);
}

TEST(OrveldBinary, ATricklingClientIsCutByTheHeadDeadline) {
  Agent agent;
  int port = agent.wait_listening();
  ASSERT_GT(port, 0) << agent.output();
  int fd = connect_loopback(port);
  send_text(fd, "GET /api/metrics HTTP/1.1\r\n");
  // One byte of a header every 400 ms: every read arrives well within the
  // per-read time-out, so only the total deadline can end it.
  const auto start = Clock::now();
  bool cut = false;
  for (int i = 0; i < 60 && !cut; ++i) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 400) > 0) {
      char c;
      cut = ::recv(fd, &c, 1, 0) <= 0;
    }
    if (!cut) cut = !send_text(fd, "x");
  }
  ::close(fd);
  EXPECT_TRUE(cut) << "still open after "
                   << std::chrono::duration_cast<milliseconds>(Clock::now() - start).count() << " ms";
  EXPECT_EQ(status_of(round_trip(port, get_request("/api/peers"))), 200);
  EXPECT_EQ(agent.stop(), 0);
}

TEST(OrveldBinary, IdleConnectionsGiveTheirSlotsToANewcomerAndServiceComesBack) {
  Agent agent;
  int port = agent.wait_listening();
  ASSERT_GT(port, 0) << agent.output();
  const int base_fds = descriptors_not_files(agent.pid());  // no connection yet
  std::vector<int> idle;
  for (int i = 0; i < 40; ++i) idle.push_back(connect_loopback(port));
  // Every slot is held by a connection that sends nothing: the newcomer
  // takes the slot of the oldest once its grace is over.
  EXPECT_EQ(status_of(round_trip(port, get_request("/api/peers"))), 200);
  for (int fd : idle) ::close(fd);
  EXPECT_TRUE(eventually([&] { return status_of(round_trip(port, get_request("/api/peers"))) == 200; }));
  EXPECT_TRUE(eventually([&] { return descriptors_not_files(agent.pid()) <= base_fds; }))
      << descriptors_not_files(agent.pid()) << " descriptors, " << base_fds << " before";
  EXPECT_EQ(agent.stop(), 0);
}

TEST(OrveldBinary, ManyRequestsFromManyClientsLeakNothing) {
  Agent agent;
  int port = agent.wait_listening();
  ASSERT_GT(port, 0) << agent.output();
  const char* targets[] = {"/api/metrics?lite=1", "/api/history?last=60", "/api/peers", "/nothing", "/api/metrics"};
  std::atomic<int> answered{0}, unanswered{0};
  // A request unanswered 50 times means the agent is gone: every client stops,
  // and the count below fails the test instead of the clients asking on for
  // an hour.
  std::atomic<bool> agent_gone{false};
  const int base_fds = descriptors_not_files(agent.pid());  // no connection yet
  auto run = [&](int clients, int per_client) {
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c)
      threads.emplace_back([&, c] {
        for (int i = 0; i < per_client && !agent_gone; ++i) {
          // A client that asks again before the server has counted its last
          // connection off may find all 32 slots taken: that one is closed
          // unanswered and asked again.
          bool ok = false;
          for (int attempt = 0; attempt < 50; ++attempt) {
            if (status_of(round_trip(port, get_request(targets[(c + i) % 5]))) != 0) {
              ++answered;
              ok = true;
              break;
            }
            ++unanswered;
            // Back off a little, as a browser would, so a loaded machine
            // gets the slots counted off before the next try.
            std::this_thread::sleep_for(milliseconds(5 * (attempt + 1)));
          }
          if (!ok) agent_gone = true;
        }
      });
    for (auto& t : threads) t.join();
  };
  run(32, 60);  // warm-up: the allocator's arenas and the history settle
  ASSERT_FALSE(agent_gone) << agent.output();
  // Settled once the count holds still for a while (connection threads end
  // shortly after their answer).
  long base_threads = -1;
  ASSERT_TRUE(eventually(
      [&] {
        long now = proc_status(agent.pid(), "Threads");
        std::this_thread::sleep_for(milliseconds(200));
        return (base_threads = now) == proc_status(agent.pid(), "Threads");
      },
      5000));
  [[maybe_unused]] const long base_rss_kb = proc_status(agent.pid(), "VmRSS");

  run(32, 625);
  EXPECT_EQ(answered.load(), 32 * 60 + 32 * 625);
  EXPECT_TRUE(eventually([&] { return proc_status(agent.pid(), "Threads") == base_threads; }))
      << proc_status(agent.pid(), "Threads") << " threads, " << base_threads << " before";
  EXPECT_TRUE(eventually([&] { return descriptors_not_files(agent.pid()) <= base_fds; }))
      << descriptors_not_files(agent.pid()) << " descriptors, " << base_fds << " before";
#ifndef __SANITIZE_ADDRESS__
  // AddressSanitizer holds freed memory back in quarantine (256 MiB); there
  // its leak check at the agent's exit stands in for this.
  EXPECT_LT(proc_status(agent.pid(), "VmRSS") - base_rss_kb, 16 * 1024) << "unanswered: " << unanswered.load();
#endif
  EXPECT_EQ(agent.stop(), 0);
}

TEST(OrveldBinary, StopsCleanlyOnASignalDuringARequest) {
  for (int sig : {SIGTERM, SIGINT}) {
    Agent agent;
    int port = agent.wait_listening();
    ASSERT_GT(port, 0) << agent.output();
    int fd = connect_loopback(port);
    send_text(fd, "GET /api/metrics HTTP/1.1\r\nHost: loc");
    EXPECT_EQ(agent.stop(sig), 0) << agent.output();
    ::close(fd);
  }
}

TEST(OrveldBinary, ASecondAgentOnABusyPortLeavesTheFirstOnesFilesAlone) {
  TempDir home;
  Agent first({"--port", "0"}, &home);
  int port = first.wait_listening();
  ASSERT_GT(port, 0) << first.output();
  ASSERT_TRUE(eventually([&] { return status_of(round_trip(port, get_request("/api/history"))) == 200; }));
  // A rewrite goes through a new file renamed over the old one, so it shows
  // as a new inode even when the content comes out the same.
  struct Seen {
    std::string content;
    ino_t inode = 0;
  };
  auto snapshot = [&] {
    std::map<std::string, Seen> files;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(first.state_dir(), ec)) {
      std::ifstream f(e.path(), std::ios::binary);
      struct stat st {};
      ::stat(e.path().c_str(), &st);
      files[e.path().filename()] = {std::string(std::istreambuf_iterator<char>(f), {}), st.st_ino};
    }
    return files;
  };
  const auto before = snapshot();
  ASSERT_TRUE(before.count("alerts.jsonl")) << "the first agent wrote no alert file";
  Agent second({"--port", std::to_string(port)}, &home);
  EXPECT_EQ(second.wait_exit(), 1);
  EXPECT_NE(second.output().find("orveld: bind/listen: port " + std::to_string(port) + " is busy\n"),
            std::string::npos)
      << second.output();
  EXPECT_EQ(second.output().find("orveld: listening on"), std::string::npos);
  // The first one's sampler may append meanwhile, never rewrite.
  for (const auto& [name, seen] : snapshot()) {
    auto old = before.find(name);
    if (old == before.end()) continue;
    EXPECT_EQ(seen.inode, old->second.inode) << name;
    EXPECT_EQ(seen.content.compare(0, old->second.content.size(), old->second.content), 0) << name;
  }
  EXPECT_EQ(first.stop(), 0);
}

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// FIFOs in place of the configuration and state files: the agent reports
// each once, treats it as missing, serves, publishes reports and stops on
// SIGTERM. A FIFO journal leaves /api/events empty and the stop working.
TEST(OrveldBinary, FifosInPlaceOfItsFilesAreReportedAndNeverWaitedOn) {
  TempDir home;
  const std::string state = home.file("data") + "/Orvel/state";
  std::filesystem::create_directories(state);
  std::filesystem::create_directories(home.file("cfg/Orvel"));
  for (const std::string& path : {state + "/alerts.jsonl", state + "/limits.conf", state + "/energy.txt",
                                  home.file("cfg/Orvel/orvel.conf")})
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
  {
    Agent agent({"--port", "0"}, &home);
    const int port = agent.wait_listening();
    ASSERT_GT(port, 0) << agent.output();
    EXPECT_EQ(status_of(round_trip(port, get_request("/api/alerts"))), 200);
    EXPECT_TRUE(eventually([&] {
      return body_of(round_trip(port, get_request("/api/metrics"))).find("\"today_kwh\":0") != std::string::npos;
    }));
    std::string events;
    EXPECT_TRUE(eventually([&] {
      return (events = body_of(round_trip(port, get_request("/api/events")))).find("limits.conf") != std::string::npos;
    })) << events;
    EXPECT_NE(events.find("alerts.jsonl nu este un fișier obișnuit"), std::string::npos) << events;
    EXPECT_EQ(agent.stop(), 0);
    for (const char* name : {"alerts.jsonl", "limits.conf", "energy.txt", "orvel.conf"})
      EXPECT_EQ(count_of(agent.output(), std::string(name) + " nu este un fișier obișnuit"), 1u) << name << agent.output();
  }
  std::filesystem::remove(state + "/events.jsonl");
  ASSERT_EQ(::mkfifo((state + "/events.jsonl").c_str(), 0600), 0);
  Agent agent({"--port", "0"}, &home);
  const int port = agent.wait_listening();
  ASSERT_GT(port, 0) << agent.output();
  EXPECT_EQ(body_of(round_trip(port, get_request("/api/events"))), "[]");
  EXPECT_EQ(agent.stop(), 0);
}

TEST(OrveldBinary, BindNamesAreResolvedAndAnUnknownOneStopsTheAgent) {
  Agent unknown({"--port", "0", "--bind", "no-such-host.invalid"});
  EXPECT_EQ(unknown.wait_exit(20000), 1);
  EXPECT_NE(unknown.output().find("orveld: bind/listen: no-such-host.invalid"), std::string::npos)
      << unknown.output();

  Agent local({"--bind", "localhost", "--port", "0"});
  int port = local.wait_listening();
  ASSERT_GT(port, 0) << local.output();
  EXPECT_NE(local.output().find("listening on localhost:" + std::to_string(port)), std::string::npos);
  EXPECT_EQ(status_of(round_trip(port, get_request("/api/peers"))), 200);
  EXPECT_EQ(local.stop(), 0);

  // Only a port in use is "busy"; an address this machine does not have
  // (only bound, never sent to) says what the system said.
  Agent foreign({"--port", "0", "--bind", "192.0.2.1"});
  EXPECT_EQ(foreign.wait_exit(), 1);
  EXPECT_NE(foreign.output().find("orveld: bind/listen: Cannot assign requested address\n"), std::string::npos)
      << foreign.output();

  Agent out_of_range({"--port", "70000"});
  EXPECT_EQ(out_of_range.wait_exit(), 1);
  EXPECT_NE(out_of_range.output().find("orveld: bind/listen: "), std::string::npos);
}

TEST(OrveldBinary, VersionNeverReadsTheConfigurationFile) {
  TempDir home;
  std::filesystem::create_directories(home.file("cfg/Orvel"));
  write_file(home.file("cfg/Orvel/orvel.conf"), "bogus = 1\n");
  for (std::vector<std::string> args : {std::vector<std::string>{"--version"}, {"--config", "--version"},
                                        {"--port", "1", "--version"}}) {
    Agent agent(args, &home);
    EXPECT_EQ(agent.wait_exit(), 0);
    EXPECT_EQ(agent.output(), "Orvel Monitor 1.2.1-beta\nVersiune beta: verifică rezultatele și raportează problemele.\n");
  }
  // Without --version the file is read and its bad line named.
  Agent agent({"--port", "0"}, &home);
  ASSERT_GT(agent.wait_listening(), 0);
  EXPECT_NE(agent.output().find("orveld: " + home.file("cfg/Orvel/orvel.conf") + ": ignor 'bogus = 1'\n"),
            std::string::npos);
  EXPECT_EQ(agent.stop(), 0);
}

// --help answers and ends; an unknown option is refused before anything
// starts, so a mistyped command never becomes a second agent.
TEST(OrveldBinary, HelpAndUnknownOptionsEndWithoutStarting) {
  TempDir home;
  for (std::vector<std::string> args : {std::vector<std::string>{"--help"}, {"--port", "0", "-h"}}) {
    Agent agent(args, &home);
    EXPECT_EQ(agent.wait_exit(), 0);
    EXPECT_NE(agent.output().find("--port N"), std::string::npos) << agent.output();
    EXPECT_NE(agent.output().find(home.file("cfg") + "/Orvel/orvel.conf"), std::string::npos) << agent.output();
    EXPECT_EQ(agent.output().find("orveld: listening on"), std::string::npos);
  }
  Agent unknown({"--port", "0", "--xyz"}, &home);
  EXPECT_EQ(unknown.wait_exit(), 2);
  EXPECT_NE(unknown.output().find("--xyz"), std::string::npos) << unknown.output();
  EXPECT_NE(unknown.output().find("--port N"), std::string::npos);
  EXPECT_EQ(unknown.output().find("orveld: listening on"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(unknown.state_dir()));
}

std::string post_request(const std::string& target) {
  return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Orvel: 1\r\n\r\n";
}

// Two agents, the second a peer of the first: the first lists it and reaches
// its API through /peer/1/, reads and actions alike, until it goes away.
TEST(OrveldPeers, AnAgentListsItsPeerAndProxiesItsApi) {
  Agent second({"--port", "0", "--name", "sus"});
  const int second_port = second.wait_listening();
  ASSERT_GT(second_port, 0) << second.output();

  TempDir home;
  std::filesystem::create_directories(home.file("cfg/Orvel"));
  write_file(home.file("cfg/Orvel/orvel.conf"), "peer = sus | 127.0.0.1:" + std::to_string(second_port) + "\n");
  Agent first({"--port", "0", "--name", "jos"}, &home);
  const int port = first.wait_listening();
  ASSERT_GT(port, 0) << first.output();

  EXPECT_EQ(body_of(round_trip(port, get_request("/api/peers"))),
            R"([{"name":"jos","url":"","self":true,"version":"1.2.1-beta"},)"
            R"({"name":"sus","url":"http://127.0.0.1:)" +
                std::to_string(second_port) + R"(","self":false}])");
  std::string answer;
  ASSERT_TRUE(eventually(
      [&] { return status_of(answer = round_trip(port, get_request("/peer/1/api/metrics?lite=1"))) == 200 &&
                   body_of(answer).size() > 2; },
      10000))
      << answer;
  EXPECT_EQ(body_of(answer).rfind(R"({"v":1,)", 0), 0u);
  EXPECT_NE(body_of(answer).find(R"("name":"sus")"), std::string::npos);
  EXPECT_NE(answer.find("Content-Type: application/json\r\n"), std::string::npos);
  EXPECT_EQ(body_of(round_trip(port, get_request("/peer/1/api/peers"))).rfind(R"([{"name":"sus",)", 0), 0u);
  answer = round_trip(port, post_request("/peer/1/api/alerts/ack?id=all"));
  EXPECT_EQ(status_of(answer), 200);
  EXPECT_EQ(body_of(answer), R"({"ok":true})");
  for (const char* target : {"/peer/0/api/metrics", "/peer/2/api/metrics", "/peer/1/index.html",
                             "/peer/1/peer/1/api/metrics"}) {
    answer = round_trip(port, get_request(target));
    EXPECT_EQ(status_of(answer), 404) << target;
    EXPECT_EQ(body_of(answer), "not found") << target;
  }

  EXPECT_EQ(second.stop(), 0);
  answer = round_trip(port, get_request("/peer/1/api/metrics"));
  EXPECT_EQ(status_of(answer), 502);
  EXPECT_EQ(body_of(answer), "peer offline");
  EXPECT_EQ(first.stop(), 0);
}

bool tester_port_answers() {
  int fd = connect_loopback(7880);
  if (fd >= 0) ::close(fd);
  return fd >= 0;
}

// The tester's own port: run one at a time (a CTest resource lock). A copy
// of orveld beside a stand-in "orvel-gpu" that runs the real tester on the
// simulated driver and NVML, with the data folder the agent reads.
TEST(OrveldTesterPort, StartsTheTesterBesideItAndFollowsAPlan) {
  if (tester_port_answers()) GTEST_SKIP() << "something already listens on 127.0.0.1:7880";
  TempDir home;
  const std::string bin = home.file("bin");
  std::filesystem::create_directories(bin);
  std::filesystem::copy_file(ORVELD_EXE, bin + "/orveld");
  const std::string data = home.file("data/OrvelGPU");
  std::filesystem::create_directories(data);
  write_file(bin + "/orvel-gpu", "#!/bin/sh\necho \"$$ $*\" >> " + home.file("starts") +
                                     "\nexec env LD_LIBRARY_PATH=" SIM_CUDA_DIR ":" SIM_NVML_DIR
                                     " ORVEL_SIM_CUDA= ORVEL_SIM_NVML=devices=1 " ORVEL_GPU_EXE " --data " +
                                     data + " \"$@\"\n");
  std::filesystem::permissions(bin + "/orvel-gpu", std::filesystem::perms::owner_all);

  Agent agent({"--port", "0"}, &home, bin + "/orveld");
  const int port = agent.wait_listening();
  ASSERT_GT(port, 0) << agent.output();
  EXPECT_EQ(body_of(round_trip(port, get_request("/api/gputest/state"))), R"({"status":"off"})");
  // Only a POST starts it.
  EXPECT_EQ(body_of(round_trip(port, get_request("/api/gputest/info?start=1"))), R"({"error":"off"})");
  EXPECT_FALSE(std::filesystem::exists(home.file("starts")));

  EXPECT_EQ(body_of(round_trip(port, post_request("/api/gputest/start?preset=harta"), 30000)),
            R"({"ok":true,"error":""})");
  const int tester_pid = std::atoi(read_test_file(home.file("starts")).c_str());
  ASSERT_GT(tester_pid, 0);
  EXPECT_EQ(read_test_file(home.file("starts")), std::to_string(tester_pid) + " --no-browser\n");
  std::string state;
  EXPECT_TRUE(eventually(
      [&] { return (state = body_of(round_trip(port, get_request("/api/gputest/state")))).find(R"("status":"done")") !=
                   std::string::npos; },
      60000))
      << state;
  EXPECT_NE(body_of(round_trip(port, get_request("/api/gputest/info"))).find(R"("data_dir":")" + data + "\""),
            std::string::npos);
  EXPECT_EQ(body_of(round_trip(port, post_request("/api/gputest/stop"))), R"({"ok":true})");
  EXPECT_EQ(body_of(round_trip(port, post_request("/api/gpucores/reset?dev=ram"))), R"({"ok":true})");
  std::string cores = body_of(round_trip(port, get_request("/api/gpucores")));
  EXPECT_EQ(cores.rfind(R"({"smmap":"","reset":0.000000,"resets":{"cpu":0.000000,"ram":)", 0), 0u) << cores;
  EXPECT_EQ(cores.find(R"("ram":0.000000,)"), std::string::npos) << cores;

  // The tester outlives requests; once it quits, the agent has reaped it.
  round_trip(7880, "POST /api/quit HTTP/1.1\r\nHost: 127.0.0.1:7880\r\nX-Orvel-GPU: 1\r\n\r\n");
  bool gone = eventually([&] { return !std::filesystem::exists("/proc/" + std::to_string(tester_pid)); });
  if (!gone) ::kill(tester_pid, SIGKILL);
  EXPECT_TRUE(gone);
  EXPECT_EQ(agent.stop(), 0);
}

}  // namespace
}  // namespace orvel::agent
