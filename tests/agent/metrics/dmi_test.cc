/*
 * Checks board_text: the maker goes before the product unless the product already starts with it,
 * and if one part is empty the result is just the other.
 */
#include "agent/metrics/dmi.h"

#include <gtest/gtest.h>

namespace orvel::agent {
namespace {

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
