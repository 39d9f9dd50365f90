/*
 * Table-driven tests fix how the agent's request-parameter helpers read a raw query: the ack
 * target, the limits action, the reset device, the history count and the lite and start flags.
 * Each case is traced by its query, so a failure names the input that broke.
 */
#include "agent/service/request_params.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace orvel::agent {
namespace {

// "id=" is found anywhere, even inside "valid=", and only its first match counts. "all" wins only
// when nothing follows it.
TEST(RequestParams, AckTargetIsEverythingAfterTheFirstIdOrAll) {
  struct Case {
    const char* query;
    bool all;
    int64_t id;
  } cases[] = {
      {"", true, 0},
      {"x=1", true, 0},
      {"id=all", true, 0},
      {"id=all&x=1", false, 0},  // the text runs to the end of the query
      {"x=1&id=5&later=2", false, 5},
      {"id=5abc", false, 5},
      {"id=1&id=2", false, 1},
      {"valid=7", false, 7},  // inside a longer name too
      {"id= 12", false, 12},
      {"id=-3", false, -3},
      {"id=%31", false, 0},  // not decoded
      {"id=nothing", false, 0},
      {"id=", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const AckTarget t = parse_ack_target(c.query);
    EXPECT_EQ(t.all, c.all);
    // The id is compared only for a numbered target, since the table leaves it at zero for "all".
    if (!c.all) {
      EXPECT_EQ(t.id, c.id);
    }
  }
}

// Only the bare query "reset" resets. Otherwise pieces split on their first "=", empty or "="-less
// pieces are dropped, and duplicates keep their order.
TEST(RequestParams, LimitsActionIsAResetOrDecodedSettingsInOrder) {
  using Settings = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* query;
    bool reset;
    Settings settings;
  } cases[] = {
      {"reset", true, {}},
      {"reset=1", false, {{"reset", "1"}}},
      {"", false, {}},
      {"guard=off&&noequals&pause_gpu_temp=70&pause_gpu_temp=72",
       false,
       {{"guard", "off"}, {"pause_gpu_temp", "70"}, {"pause_gpu_temp", "72"}}},
      {"pause+gpu+temp=+85+", false, {{"pause gpu temp", "85"}}},  // values are trimmed, keys are not
      {"guard%3Doff=on", false, {{"guard=off", "on"}}},
      {"a=%2085&b=80=1", false, {{"a", "85"}, {"b", "80=1"}}},
      {"=x&k=", false, {{"", "x"}, {"k", ""}}},
      {"k=%4z%", false, {{"k", "%4z%"}}},  // a malformed escape stays as written
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const LimitsAction action = parse_limits_action(c.query);
    EXPECT_EQ(action.reset, c.reset);
    Settings got;
    // Flattening to plain pairs lets one EXPECT_EQ compare the whole list.
    for (const LimitSetting& s : action.settings) got.emplace_back(s.key, s.value);
    EXPECT_EQ(got, c.settings);
  }
}

// Which classes are named decides the result, not their order in the query: "dev=disk&dev=cpu"
// gives kDisk, "dev=cpu&dev=gpu" gives kCpu. Unknown or absent text gives kGpu.
TEST(RequestParams, ResetDeviceIsTheLastNamedClassInTableOrder) {
  struct Case {
    const char* query;
    TesterDevice device;
  } cases[] = {
      {"dev=ram", TesterDevice::kRam},         {"dev=gpu", TesterDevice::kGpu},
      {"dev=xyz", TesterDevice::kGpu},         {"", TesterDevice::kGpu},
      {"dev=ramx", TesterDevice::kRam},        {"dev=disk&dev=cpu", TesterDevice::kDisk},
      {"x=1&dev=cpu", TesterDevice::kCpu},     {"undev=cpu", TesterDevice::kCpu},
      {"dev=cpu&dev=gpu", TesterDevice::kCpu},
  };
  // Comparing names makes a failure print both devices.
  for (const Case& c : cases)
    EXPECT_EQ(enum_to_text(kTesterDeviceTexts, parse_reset_device(c.query)),
              std::string(enum_to_text(kTesterDeviceTexts, c.device)))
        << c.query;
}

// Reading stops at the first non-digit. A sign or no digits gives 0, and an oversized count clamps
// to UINT32_MAX.
TEST(RequestParams, HistoryLastReadsTheDigitsAfterTheFirstLast) {
  struct Case {
    const char* query;
    uint32_t last;
  } cases[] = {
      {"", 0},        {"last=90", 90}, {"x=1&last=5&last=7", 5},         {"last=12x", 12}, {"last=abc", 0},
      {"last=+5", 0}, {"blast=3", 3},  {"last=99999999999", UINT32_MAX}, {"last=", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_history_last(c.query), c.last) << c.query;
}

// Both flags are the text anywhere in the raw query; the start also needs a
// POST.
TEST(RequestParams, LiteAndStartFlags) {
  struct Case {
    const char* query;
    bool lite;
    bool start_on_post;
  } cases[] = {
      {"", false, false},        {"lite=1", true, false},     {"x=lite=12", true, false},
      {"lite=0", false, false},  {"start=1", false, true},    {"restart=10&lite=1", true, true},
      {"start=0", false, false}, {"start%3D1", false, false},
  };
  // "x=lite=12" and "restart=10" count as flags, while the escaped "start%3D1" does not.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(is_lite_request(c.query), c.lite);
    EXPECT_EQ(wants_tester_start(c.query, true), c.start_on_post);
    EXPECT_FALSE(wants_tester_start(c.query, false));  // a GET never starts the tester
  }
}

}  // namespace
}  // namespace orvel::agent
