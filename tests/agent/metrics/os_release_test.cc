/*
 * Checks that PRETTY_NAME is pulled from os-release text in double, single or no quotes, with
 * escapes undone and CRLF trimmed. A commented-out key, or no key, gives an empty name.
 */
#include "agent/metrics/os_release.h"

#include <gtest/gtest.h>

namespace orvel::agent {
namespace {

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
  // Each case's text is the failure message, so a broken case names its own input.
  for (const Case& c : cases) EXPECT_EQ(parse_os_release_pretty_name(c.text), c.name) << c.text;
}

}  // namespace
}  // namespace orvel::agent
