#include "common/tester_data/smmap.h"

#include <gtest/gtest.h>

namespace orvel {

namespace {

TEST(SmMap, LocationKeysAndLabels) {
  struct Case {
    const char* text;
    const char* key;
  } cases[] = {
      {"12 (GPC 1, TPC 4, SM 1)", "GPC1/T1_9"},
      {"3 x (GPC  2,\tTPC 3, SM 1) y", "GPC2/T1_7"},
      {"(GPC -1, TPC +2, SM 0)", "GPC-1/T1_4"},
      {"(GPC 1 , TPC 4, SM 1)", ""},  // no blank before a comma
      {"(GPC 1, TPC 4)", ""},
      {"(GPC1, TPC 4, SM 1)", ""},
      {"(GPC 99999999999, TPC 0, SM 0)", "GPC2147483647/T1_0"},
      {"7 GPC3 GPC5 unit GPCCLIENT_T1_11", "GPC5/T1_11"},  // the last GPC before the client
      {"7 GPC4/GPCCLIENT_T1_2", "GPC4/T1_2"},
      {"7 GPCCLIENT_T1_2", ""},      // no other GPC before it
      {"GPCGPCCLIENT_T1_2", "GPC0/T1_2"},  // a GPC that starts two before the client counts
      {"xGPCCLIENT_T1_2", ""},
      {"7 GPC9 x (GPC 1, TPC 0, SM 1)", "GPC1/T1_1"},
      {"", ""},
      {"nothing here", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(sm_location_key(c.text), c.key) << c.text;

  EXPECT_EQ(sm_location_label("GPC2/T1_7"), "GPC2 / TPC3 / SM1");
  EXPECT_EQ(sm_location_label("GPC1/T1_9"), "GPC1 / TPC4 / SM1");
  EXPECT_EQ(sm_location_label("GPC0/T1_0"), "GPC0 / TPC0 / SM0");
  EXPECT_EQ(sm_location_label("plain"), "plain");

  std::map<std::string, int> table = parse_smmap(
      "# comment (GPC 0, TPC 0, SM 0)\n"
      "\n"
      "12 (GPC 1, TPC 4, SM 1)\n"
      "13 no location\n"
      "14 (GPC 0, TPC 0, SM 0)\n"
      "15 (GPC 0, TPC 0, SM 0)\n"  // same place again: the later line wins
      "x (GPC 3, TPC 0, SM 0)");
  std::map<std::string, int> want = {{"GPC1/T1_9", 12}, {"GPC0/T1_0", 15}, {"GPC3/T1_0", 0}};
  EXPECT_EQ(table, want);
}

}  // namespace

}  // namespace orvel
