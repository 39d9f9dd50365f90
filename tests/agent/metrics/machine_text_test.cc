// The small text rules of the machine facts: cpuinfo, os-release and the
// board name.
#include <gtest/gtest.h>

#include "agent/metrics/cpuinfo.h"
#include "agent/metrics/dmi.h"
#include "agent/metrics/os_release.h"

namespace orvel::agent {
namespace {

TEST(CpuInfoText, NameOfTheFirstProcessorAndClockPerProcessor) {
  CpuInfo info = parse_cpuinfo(
      "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Example(R) CPU  @ 2.10GHz \ncpu MHz\t\t: 2100.000\n\n"
      "processor\t: 3\nmodel name\t: Other name\ncpu MHz\t\t: 800.5\n\n"
      "processor\t: 4\ncpu MHz\t\t: fast\n");
  // The model name comes only from the first processor block, with its trailing space trimmed and
  // its inner double space kept.
  EXPECT_EQ(info.model_name, "Example(R) CPU  @ 2.10GHz");
  // Every processor number is collected, including a block that has no model name.
  EXPECT_EQ(info.processors, (std::vector<int>{0, 3, 4}));
  // Processor 4's clock "fast" is not a number, so only processors 0 and 3 get a clock entry, each
  // paired with its processor number.
  ASSERT_EQ(info.mhz.size(), 2u);
  EXPECT_EQ(info.mhz[1], (std::pair<int, double>{3, 800.5}));
  // An ARM kernel: no model name at all.
  EXPECT_EQ(parse_cpuinfo("processor\t: 0\nBogoMIPS\t: 48.00\nCPU part\t: 0xd08\n").model_name, "");
}

TEST(OsReleaseText, PrettyNameUnquoted) {
  struct Case {
    const char* text;
    const char* name;
  } cases[] = {
      {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n", "Debian GNU/Linux 12 (bookworm)"},
      {"PRETTY_NAME='Example 24.04 LTS'\n", "Example 24.04 LTS"},
      {"PRETTY_NAME=Plain\r\n", "Plain"},
      {"PRETTY_NAME=\"Say \\\"hi\\\" \\\\ \\$HOME\"\n", "Say \"hi\" \\ $HOME"},
      {"# PRETTY_NAME=\"commented\"\nNAME=x\n", ""},
      {"", ""},
  };
  // The cases cover double and single quotes being stripped, a trailing carriage return dropped,
  // backslash escapes resolved, and a commented-out line ignored.
  for (const Case& c : cases) EXPECT_EQ(parse_os_release_pretty_name(c.text), c.name) << c.text;
}

// The maker is prefixed only when the product does not already start with it.
TEST(DmiText, BoardNameRule) {
  struct Case {
    const char* maker;
    const char* product;
    const char* board;
  } cases[] = {
      {"ACME", "X570 PRO", "ACME X570 PRO"},
      {"ACME", "ACME X570", "ACME X570"},
      {"ACME", "", "ACME"},
      {"", "X570 PRO", "X570 PRO"},
      {"", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(board_text(c.maker, c.product), c.board) << c.maker << "|" << c.product;
}

}  // namespace
}  // namespace orvel::agent
