/*
 * Builds each results and core-incident line and compares it to an exact string, so field order,
 * escaping and number format are all fixed by these cases.
 */
#include "common/tester_data/records.h"

#include <gtest/gtest.h>

namespace orvel {

TEST(TesterRecords, Shapes) {
  // Quotes in the step come back escaped, while the last argument is set under "r" as given; "t"
  // prints six decimals, so 1765700000.5 reads .500000.
  EXPECT_EQ(results_record(1765700000.5, "20261214-093000", "RAM \"2\"", R"({"ev":"result"})"),
            R"({"t":1765700000.500000,"run":"20261214-093000","step":"RAM \"2\"","r":{"ev":"result"}})");
  // Six decimals, as the results' "t": finer than a reset time's.
  EXPECT_EQ(sm_core_record(1765700000.0017, "r1", 12, "crash", 0, "T", -1, 81.5, 200),
            R"({"t":1765700000.001700,"src":"run","run":"r1","sm":12,"kind":"crash","n":0,"test":"T","clk":-1,)"
            R"("temp":81.5,"power":200})");
  EXPECT_EQ(cpu_core_record(5, "r1", 3, "mismatch", 7, "T"),
            R"({"t":5.000000,"src":"run","run":"r1","dev":"cpu","cpu":3,"kind":"mismatch","n":7,"test":"T"})");
  EXPECT_EQ(result_core_record(5, "r1", "disk", 2, "T", "/mnt", "Disc"),
            R"({"t":5.000000,"src":"run","run":"r1","dev":"disk","kind":"disk","n":2,"test":"T","path":"/mnt",)"
            R"("msg":"Disc"})");
  // The capped form is the finished record with "capped":true added as its last field before the
  // closing brace.
  EXPECT_EQ(
      capped_core_record(cpu_core_record(5, "r1", 3, "mismatch", 7, "T")),
      R"({"t":5.000000,"src":"run","run":"r1","dev":"cpu","cpu":3,"kind":"mismatch","n":7,"test":"T","capped":true})");
}

}  // namespace orvel
