// The agent's alerts: one list in memory, rewritten whole to alerts.jsonl
// after every change so it survives restarts and crashes.
//
// An alert is open until its producer resolves it, and unacknowledged until
// the user acknowledges it; the two are independent. Producers (the guard,
// the peer poller) find their open alert again by its kind.
//
// Thread safety: every public member takes the store's mutex for its whole
// run, the file write included, so the file always holds a complete list.
// The store calls nothing that takes another lock, except the reporting of a
// failed save (the event log's, which calls nothing back); callers may hold
// their own lock while calling in (the guard does), never the reverse.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "agent/alerts/alert_kind.h"
#include "agent/alerts/alert_level.h"
#include "agent/core/agent_clock.h"

namespace orvel::agent {

struct Alert {
  int64_t id = 0;  // milliseconds of the wall clock at creation, or one more than the previous id
  double t = 0;    // creation, Unix seconds
  AlertLevel lvl = AlertLevel::kInfo;
  std::string other_lvl;  // the text of a level this agent does not know (lvl is kOther), as the file held it
  AlertKind kind;
  std::string text;
  std::string paused;
  bool acked = false;
  double ack_t = 0;
  double resolved_t = 0;  // 0 while open
  std::string resolved_text;
};

// Which alerts an acknowledgement is for: every one, or the one with this id.
struct AckTarget {
  bool all = true;
  int64_t id = 0;  // when not all
};

// The level's text as stored and served.
std::string level_text(const Alert& a);

class AlertStore {
 public:
  static constexpr size_t kMaxAlerts = 500;

  // `clock` gives the alerts' wall times; it must outlive the store.
  explicit AlertStore(AgentClock& clock = system_agent_clock());
  AlertStore(const AlertStore&) = delete;
  AlertStore& operator=(const AlertStore&) = delete;

  // Reads the file at `path` (missing or unreadable: empty), then prunes and
  // rewrites it, so every start leaves it in the current format. Lines
  // without an id, a torn last line and ids no clock could have made are
  // skipped; a level or kind this agent does not know is kept as its text.
  // Called once, before other threads use the store.
  void load(const std::string& path, int keep_days);

  // Appends a new open, unacknowledged alert and returns its id, larger than
  // every id given out or loaded (also when the clock went back).
  int64_t add(AlertLevel lvl, const AlertKind& kind, std::string_view text, std::string_view paused);
  // Resolves every open alert with this id. Rewrites the file even when
  // nothing matched.
  void resolve(int64_t id, std::string_view text);
  // Resolves every open alert of exactly this kind, also those an earlier
  // run of the agent raised. Rewrites the file only when one changed.
  void resolve_kind(const AlertKind& kind, std::string_view text);
  // Acknowledges the target's alert, or every alert. True when an alert
  // changed (only then is the file rewritten).
  bool ack(const AckTarget& target);

  // The newest open alert of exactly this kind; 0 when none.
  int64_t open_id_by_kind(const AlertKind& kind) const;
  // Alerts not acknowledged, resolved or not.
  int unacked_count() const;
  // Every alert, newest first, as a JSON array.
  std::string to_json() const;
  // The unacknowledged alerts, oldest first: "id\tlvl\ttext\n" each, with TAB
  // and LF in the text turned into spaces. Other agents poll this.
  std::string to_text() const;
  // A copy of the list, oldest first.
  std::vector<Alert> alerts() const;
  // What the last file write reported ("" after a success). A failed write
  // keeps the change in memory and the old file whole until the next write
  // succeeds; the first failure is reported in the event log and on standard
  // error, and /api/alerts shows this text.
  std::string last_save_error() const;

 private:
  void prune();  // with mutex_ held
  void save();   // with mutex_ held

  mutable std::mutex mutex_;
  AgentClock& clock_;
  std::vector<Alert> alerts_;
  std::string path_;
  int keep_days_ = 4;
  int64_t last_id_ = 0;
  std::string save_error_;
};

}  // namespace orvel::agent
