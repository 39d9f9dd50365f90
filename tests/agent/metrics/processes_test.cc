#include "agent/metrics/processes.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/atomic_file.h"
#include "platform/small_file.h"
#include "tests/agent/fixture_tree.h"
#include "tests/agent/metrics/machine_fixtures.h"

namespace orvel::agent {
namespace {

// A stat line with the fields the collector reads; the rest as the kernel
// writes them.
std::string stat_line(const std::string& pid, const std::string& comm, char state, const std::string& flags,
                      const std::string& utime, const std::string& stime, const std::string& rss,
                      const std::string& start = "1000") {
  return pid + " (" + comm + ") " + state + " 1 " + pid + " " + pid + " 0 -1 " + flags + " 100 0 0 0 " + utime + " " +
         stime + " 0 0 20 0 1 0 " + start + " 123456789 " + rss +
         " 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 0 0 0 0\n";
}

TEST(PidStatText, CommIsCutAtTheLastParenthesis) {
  struct Case {
    std::string comm;
  } cases[] = {{"bash"}, {"a) b"}, {"(x) (y)"}, {") S 1 2 3 4"}, {""}, {"tmux: server"}};
  for (const Case& c : cases) {
    auto s = parse_pid_stat(stat_line("4321", c.comm, 'R', "4194304", "250", "50", "2048"));
    ASSERT_TRUE(s) << c.comm;
    EXPECT_EQ(s->pid, 4321u);
    EXPECT_EQ(s->comm, c.comm);
    EXPECT_EQ(s->state, 'R');
    EXPECT_EQ(s->utime_ticks, 250u);
    EXPECT_EQ(s->stime_ticks, 50u);
    EXPECT_EQ(s->rss_pages, 2048u);
    EXPECT_EQ(s->start_ticks, 1000u);
    EXPECT_FALSE(is_kernel_thread(*s));
  }
  auto kthread = parse_pid_stat(stat_line("2", "kthreadd", 'S', "2129984", "0", "0", "0"));
  ASSERT_TRUE(kthread);
  EXPECT_TRUE(is_kernel_thread(*kthread));
}

TEST(PidStatText, RefusesCutOrMalformedLines) {
  std::string full = stat_line("10", "x", 'S', "0", "1", "2", "3");
  EXPECT_FALSE(parse_pid_stat(full.substr(0, full.size() / 2)));  // read while the process ended
  EXPECT_FALSE(parse_pid_stat("10 (x S 1 2"));
  EXPECT_FALSE(parse_pid_stat("10 x) S 1 2"));
  EXPECT_FALSE(parse_pid_stat(""));
  EXPECT_FALSE(parse_pid_stat(stat_line("10", "x", 'S', "0", "abc", "2", "3")));
}

TEST(ProcessName, DropsAFinalExeOfAnyCase) {
  struct Case {
    const char* comm;
    const char* name;
  } cases[] = {{"svchost.exe", "svchost"}, {"Setup.EXE", "Setup"}, {"x.exe", "x"},
               {"a.exe.bak", "a.exe.bak"}, {".exe", ".exe"},       {"bash", "bash"}};
  for (const Case& c : cases) EXPECT_EQ(process_name(c.comm), c.name) << c.comm;
}

TEST(CollectProcesses, ListsEveryProcessThatStillExists) {
  FixtureTree tree({
      file("/proc/1/stat", stat_line("1", "init", 'S', "4194560", "120", "80", "3000")),
      link("/proc/1/exe", "/usr/lib/systemd/systemd"),
      // A kernel thread: no executable, even if a link were there.
      file("/proc/2/stat", stat_line("2", "kthreadd", 'S', "2129984", "0", "5", "0")),
      link("/proc/2/exe", "/should/not/be/read"),
      // Ended between the listing and the read: its folder has no stat.
      file("/proc/77/status", "Name:\tgone\n"),
      // A zombie: its exe cannot be read.
      file("/proc/300/stat", stat_line("300", "true", 'Z', "4227084", "1", "0", "0")),
      // Replaced on disk while running; "(deleted)" is the kernel's text.
      file("/proc/1204/stat", stat_line("1204", "Setup.EXE", 'S', "4194304", "300", "100", "20000")),
      link("/proc/1204/exe", "/opt/app/setup (deleted)"),
      file("/proc/12/stat", stat_line("12", "a) b", 'R', "4194304", "250000", "4000", "262144")),
      link("/proc/12/exe", "/tmp/a) b"),
      file("/proc/meminfo", "MemTotal: 1 kB\n"),
      file("/proc/self", "not a process"),
  });
  FakeHostApi host;
  host.ticks = 100;
  host.page = 4096;
  std::vector<ProcInfo> procs = collect_processes(tree.roots(), host);
  ASSERT_EQ(procs.size(), 5u);
  EXPECT_EQ(procs[0].pid, 1u);
  EXPECT_EQ(procs[0].cmd, "/usr/lib/systemd/systemd");
  EXPECT_DOUBLE_EQ(procs[0].cpu, 2.0);
  EXPECT_EQ(procs[0].rss, 3000u * 4096);
  EXPECT_EQ(procs[1].pid, 2u);
  EXPECT_EQ(procs[1].name, "kthreadd");
  EXPECT_EQ(procs[1].cmd, "");
  EXPECT_EQ(procs[2].pid, 12u);  // in pid order, not name order
  EXPECT_EQ(procs[2].name, "a) b");
  EXPECT_EQ(procs[2].cmd, "/tmp/a) b");
  EXPECT_DOUBLE_EQ(procs[2].cpu, 2540.0);
  EXPECT_EQ(procs[3].pid, 300u);
  EXPECT_EQ(procs[3].cmd, "");
  EXPECT_EQ(procs[4].name, "Setup");
  EXPECT_EQ(procs[4].cmd, "/opt/app/setup (deleted)");
}

// The cache may only answer for the very process it read: a reused pid (new
// start time) or an exec (new comm) reads the link again.
TEST(CollectProcesses, KnownProcessesReuseTheirExecutablePath) {
  FixtureTree tree({
      file("/proc/10/stat", stat_line("10", "editor", 'S', "4194304", "1", "1", "1", "500")),
      link("/proc/10/exe", "/usr/bin/editor"),
      file("/proc/11/stat", stat_line("11", "sh", 'S', "4194304", "1", "1", "1", "600")),
      link("/proc/11/exe", "/usr/bin/sh"),
      file("/proc/12/stat", stat_line("12", "old", 'S', "4194304", "1", "1", "1", "700")),
      link("/proc/12/exe", "/usr/bin/old"),
      file("/proc/13/stat", stat_line("13", "gone", 'S', "4194304", "1", "1", "1", "800")),
      link("/proc/13/exe", "/usr/bin/gone"),
  });
  FakeHostApi host;
  ExeCache cache;
  collect_processes(tree.roots(), host, &cache);
  EXPECT_EQ(cache.size(), 4u);
  // The links change; only the processes that are no longer the same show it.
  tree.add(link("/proc/10/exe", "/changed/editor"));                                 // same process
  tree.add(link("/proc/11/exe", "/usr/bin/python3"));                                // exec: new comm
  tree.add(file("/proc/11/stat", stat_line("11", "python3", 'S', "4194304", "1", "1", "1", "600")));
  tree.add(link("/proc/12/exe", "/usr/bin/new"));                                    // pid reused
  tree.add(file("/proc/12/stat", stat_line("12", "old", 'S', "4194304", "1", "1", "1", "900")));
  ASSERT_EQ(remove_file(tree.real_path("/proc/13/stat")), "");                       // ended
  std::vector<ProcInfo> procs = collect_processes(tree.roots(), host, &cache);
  ASSERT_EQ(procs.size(), 3u);
  EXPECT_EQ(procs[0].cmd, "/usr/bin/editor");
  EXPECT_EQ(procs[1].cmd, "/usr/bin/python3");
  EXPECT_EQ(procs[2].cmd, "/usr/bin/new");
  EXPECT_EQ(cache.size(), 3u);
  EXPECT_EQ(cache.count(13), 0u);
}

TEST(CollectProcesses, FindsThisProcessOnTheLiveSystem) {
  auto host = make_system_host_api();
  std::vector<ProcInfo> procs = collect_processes(Roots{}, *host);
  ASSERT_GT(procs.size(), 1u);
  std::string self_exe = read_link_text("/proc/self/exe");
  // This process only: others of this binary run beside it and may be
  // exiting, with nothing resident any more.
  bool found = false;
  for (const ProcInfo& p : procs) {
    if (p.pid != static_cast<uint32_t>(::getpid())) continue;
    found = true;
    EXPECT_EQ(p.cmd, self_exe);
    EXPECT_EQ(p.name, "orveld_tests");
    EXPECT_GT(p.rss, 0u);
  }
  EXPECT_TRUE(found) << self_exe;
}

TEST(CollectProcesses, DesktopTree) {
  Machine machine("desktop");
  std::vector<ProcInfo> procs = collect_processes(machine.roots, machine.host);
  ASSERT_EQ(procs.size(), 4u);
  EXPECT_EQ(procs[1].cmd, "");  // kthreadd
  EXPECT_EQ(procs[2].name, "render) worker");
  EXPECT_EQ(procs[2].cmd, "/opt/render/bin/render");
  EXPECT_DOUBLE_EQ(procs[2].cpu, 2540.0);
  EXPECT_EQ(procs[2].rss, 262144ull * 4096);
  EXPECT_EQ(procs[3].name, "Setup");
}

TEST(CollectProcesses, LaptopTree) {
  Machine machine("laptop");
  std::vector<ProcInfo> procs = collect_processes(machine.roots, machine.host);
  ASSERT_EQ(procs.size(), 2u);
  EXPECT_EQ(procs[1].cmd, "/usr/lib/browser/browser (deleted)");
}

// Captured from the measured virtual machine.
TEST(CollectProcesses, VirtualMachineTree) {
  Machine machine("vm");
  std::vector<ProcInfo> procs = collect_processes(machine.roots, machine.host);
  ASSERT_EQ(procs.size(), 6u);
  int kernel = 0, deleted = 0, odd = 0;
  for (const ProcInfo& p : procs) {
    kernel += p.cmd.empty();
    deleted += p.cmd.size() > 10 && p.cmd.substr(p.cmd.size() - 10) == " (deleted)";
    odd += p.name == "a) b" && p.cmd == "/tmp/c1procs/a) b";
  }
  EXPECT_EQ(kernel, 3);  // two kernel threads and a zombie
  EXPECT_EQ(deleted, 1);
  EXPECT_EQ(odd, 1);
}

}  // namespace
}  // namespace orvel::agent
