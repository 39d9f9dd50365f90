#include "agent/metrics/host_api.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/support/hostile_clients.h"

namespace orvel::agent {
namespace {

TEST(SystemHostApi, AnswersFromTheLiveSystem) {
  auto host = make_system_host_api();
  EXPECT_EQ(host->kernel().sysname, "Linux");
  EXPECT_GT(host->clock_ticks_per_second(), 0);
  EXPECT_EQ(host->page_size_bytes() % 4096, 0);
  // The resident figure, not the virtual size: near VmRSS (it moves a little
  // between the two reads).
  const double rss = static_cast<double>(host->self_rss_bytes());
  const double vm_rss = 1024.0 * static_cast<double>(process_rss_kb(static_cast<int>(::getpid())));
  EXPECT_GT(rss, 0.5 * vm_rss);
  EXPECT_LT(rss, 2.0 * vm_rss);
  FsSpace root = host->fs_space("/");
  ASSERT_TRUE(root.ok);
  EXPECT_LE(root.avail_bytes, root.free_bytes);
  EXPECT_LE(root.free_bytes, root.total_bytes);
  EXPECT_FALSE(host->fs_space("/no/such/mount").ok);
  bool loopback = false;
  for (const auto& a : host->ipv4_addresses()) loopback |= a.address == "127.0.0.1";
  EXPECT_TRUE(loopback);
}

}  // namespace
}  // namespace orvel::agent
