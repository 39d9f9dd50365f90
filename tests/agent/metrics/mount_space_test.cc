#include "agent/metrics/mount_space.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "tests/agent/fixture_tree.h"

namespace orvel::agent {
namespace {

using std::chrono::milliseconds;

// Holds every fs_space call on the named mount until released.
class Gate {
 public:
  void hold(const std::string& mount) {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [&] { return open_; });
    (void)mount;
  }
  void open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

TEST(MountSpaceProbe, AnswersInOrderAndMarksFailures) {
  auto host = std::make_shared<FakeHostApi>();
  host->spaces = {{"/", {true, 100, 40, 30}}, {"/home", {true, 200, 50, 50}}};
  MountSpaceProbe probe(host, milliseconds(5000));
  std::vector<FsSpace> s = probe.query({"/home", "/gone", "/"});
  ASSERT_EQ(s.size(), 3u);
  EXPECT_TRUE(s[0].ok);
  EXPECT_EQ(s[0].total_bytes, 200u);
  EXPECT_FALSE(s[1].ok);
  EXPECT_EQ(s[2].avail_bytes, 30u);
  EXPECT_EQ(probe.stuck_count(), 0u);
}

// Room for a loaded machine to answer the calls that do not hang.
constexpr milliseconds kDeadline(300);

// Queries `mount` until its call hangs (on a loaded machine the first
// deadline may pass before the helper thread even starts the call).
void hang(MountSpaceProbe& probe, const std::string& mount, size_t stuck) {
  while (probe.stuck_count() < stuck) EXPECT_FALSE(probe.query({mount})[0].ok);
}

size_t calls_on(FakeHostApi& host, const std::string& mount) {
  size_t n = 0;
  for (const std::string& m : host.fs_space_log()) n += m == mount;
  return n;
}

// A mount that hangs is given up at the deadline, is not asked again while
// its call is still running, and is asked again once that call returned.
TEST(MountSpaceProbe, HungMountIsSkippedUntilItsCallReturns) {
  auto gate = std::make_shared<Gate>();
  auto host = std::make_shared<FakeHostApi>();
  host->spaces = {{"/", {true, 100, 40, 30}}, {"/mnt/dead", {true, 9, 9, 9}}};
  host->fs_space_hook = [gate](const std::string& m) {
    if (m == "/mnt/dead") gate->hold(m);
  };
  MountSpaceProbe probe(host, kDeadline);
  hang(probe, "/mnt/dead", 1);
  size_t dead_calls = calls_on(*host, "/mnt/dead");

  std::vector<FsSpace> during = probe.query({"/mnt/dead", "/"});
  EXPECT_FALSE(during[0].ok);
  EXPECT_TRUE(during[1].ok);
  EXPECT_EQ(calls_on(*host, "/mnt/dead"), dead_calls);  // not asked while its call runs

  gate->open();
  while (probe.stuck_count() != 0) std::this_thread::yield();
  std::vector<FsSpace> after = probe.query({"/mnt/dead", "/"});
  EXPECT_TRUE(after[0].ok);
  EXPECT_TRUE(after[1].ok);
}

TEST(MountSpaceProbe, StopsAskingWhenTooManyMountsHang) {
  auto gate = std::make_shared<Gate>();
  auto host = std::make_shared<FakeHostApi>();
  host->fs_space_hook = [gate](const std::string& m) {
    if (m != "/") gate->hold(m);
  };
  host->spaces = {{"/", {true, 1, 1, 1}}};
  MountSpaceProbe probe(host, kDeadline, 2);
  hang(probe, "/mnt/dead1", 1);
  hang(probe, "/mnt/dead2", 2);
  EXPECT_FALSE(probe.query({"/"})[0].ok);  // no further call is started
  EXPECT_EQ(calls_on(*host, "/"), 0u);
  gate->open();
  while (probe.stuck_count() != 0) std::this_thread::yield();
  EXPECT_TRUE(probe.query({"/"})[0].ok);
}

// Queries share one worker thread; a hang gives that worker up, and the
// next query's calls run on a new one that is kept again.
TEST(MountSpaceProbe, KeepsOneWorkerUntilACallHangs) {
  auto gate = std::make_shared<Gate>();
  auto host = std::make_shared<FakeHostApi>();
  host->spaces = {{"/", {true, 1, 1, 1}}};
  std::mutex mutex;
  std::vector<std::thread::id> threads;  // of the calls on "/"
  host->fs_space_hook = [&, gate](const std::string& m) {
    if (m != "/") return gate->hold(m);
    std::lock_guard<std::mutex> lock(mutex);
    threads.push_back(std::this_thread::get_id());
  };
  auto thread_of_last_call = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    return threads.back();
  };
  MountSpaceProbe probe(host, milliseconds(5000));
  ASSERT_TRUE(probe.query({"/"})[0].ok);
  std::thread::id first = thread_of_last_call();
  ASSERT_TRUE(probe.query({"/"})[0].ok);
  EXPECT_EQ(thread_of_last_call(), first);
  EXPECT_NE(first, std::this_thread::get_id());
  {
    MountSpaceProbe short_probe(host, kDeadline);
    hang(short_probe, "/mnt/dead", 1);
    ASSERT_TRUE(short_probe.query({"/"})[0].ok);
    std::thread::id after_hang = thread_of_last_call();
    ASSERT_TRUE(short_probe.query({"/"})[0].ok);
    EXPECT_EQ(thread_of_last_call(), after_hang);
    gate->open();
    while (short_probe.stuck_count() != 0) std::this_thread::yield();
  }
}

// The probe may go before a hung call returns; the call must still find
// its host alive.
TEST(MountSpaceProbe, HungCallOutlivesTheProbe) {
  auto gate = std::make_shared<Gate>();
  auto host = std::make_shared<FakeHostApi>();
  host->fs_space_hook = [gate](const std::string&) { gate->hold(""); };
  std::weak_ptr<FakeHostApi> watch = host;
  {
    MountSpaceProbe probe(host, kDeadline);
    hang(probe, "/mnt/dead", 1);
  }
  host.reset();
  EXPECT_FALSE(watch.expired());  // the helper thread still holds it
  gate->open();
  while (!watch.expired()) std::this_thread::yield();
}

}  // namespace
}  // namespace orvel::agent
