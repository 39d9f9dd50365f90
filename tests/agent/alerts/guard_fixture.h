// A guard on a fresh alert store, shared by the tests of the guard and of
// the peer alerts it switches notifications for.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/alerts/alert_store.h"
#include "agent/alerts/guard.h"
#include "agent/core/event_log.h"
#include "agent/service/request_params.h"
#include "common/base/text.h"
#include "common/json/flat_json.h"
#include "tests/support/stepping_clock.h"
#include "tests/support/test_support.h"

namespace orvel::agent {

// The settings of a dashboard query, as the service reads them.
inline std::vector<LimitSetting> settings_of(std::string_view query) { return parse_limits_action(query).settings; }

inline constexpr double kStart = 1765630512;

struct Notification {
  std::string title, body;
  bool critical;
};

// A guard on a fresh store in a temporary state folder, with a clock the
// test steps and a notification sink it reads.
struct GuardFixture {
  TempDir dir;
  EventLog events{dir.file("events.jsonl")};
  double now = kStart;
  std::vector<Notification> notes;
  WallFnClock clock{[this] { return now; }};
  AlertStore store{clock};
  GuardConfig limits;
  std::unique_ptr<Guard> guard;

  explicit GuardFixture(GuardConfig l = {}) : limits(std::move(l)) {
    store.load(dir.file("alerts.jsonl"), 4);
    make_guard();
  }
  void make_guard() {
    guard = std::make_unique<Guard>(
        limits, limits, store, dir.path(), events, "pc1", clock,
        [this](const std::string& t, const std::string& b, bool c) { notes.push_back({t, b, c}); });
  }
  // One pass at kStart + at_s.
  void pass(double at_s, const GuardInputs& in) {
    now = kStart + at_s;
    guard_evaluate(*guard, in);
  }
  std::vector<std::string> kinds() const {
    std::vector<std::string> out;
    for (const Alert& a : store.alerts()) out.push_back(to_text(a.kind) + (a.resolved_t == 0 ? "" : " resolved"));
    return out;
  }
  // "lvl key: text" of each line of the state folder's journal.
  std::vector<std::string> journal() const {
    std::vector<std::string> out;
    for (const std::string& line : split_lines(read_test_file(dir.file("events.jsonl"))))
      out.push_back(json_get_string(line, "lvl") + " " + json_get_string(line, "key") + ": " +
                    json_get_string(line, "text"));
    return out;
  }
};

}  // namespace orvel::agent
