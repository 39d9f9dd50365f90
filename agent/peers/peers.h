// Peer agents: what one poll of a peer's alert list changes, and which
// requests the /peer/<n>/ proxy may forward. The poller thread and the proxy
// route are built on these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "agent/alerts/alert_kind.h"
#include "agent/alerts/alert_level.h"

namespace orvel::agent {

// One configured peer; peer number n (from 1) is the n-th in the configuration.
struct Peer {
  std::string name;
  std::string url;  // "http://host:port", as configured
};

// What the poller remembers of one peer for its whole life.
struct PeerState {
  std::set<int64_t> seen;        // alert ids the last successful poll listed
  int fails = 0;                 // failed polls in a row
  int64_t offline_alert_id = 0;  // the open local "peer offline" alert, 0 when none
};

// Polls a peer fails in a row before it is reported offline.
constexpr int kPeerFailsBeforeAlert = 6;
constexpr int kPeerPollTimeoutMs = 2500;
constexpr int kPeerProxyTimeoutMs = 1500;
// A peer's list holds at most its store's 500 alerts; a longer one is read
// from its end (the newest) up to this many lines.
constexpr size_t kPeerAlertLinesRead = 500;

// One line of a peer's /api/alerts.txt: "id TAB level TAB text".
struct PeerAlertLine {
  int64_t id = 0;  // leading digits; none gives 0
  AlertLevel level = AlertLevel::kOther;  // kOther: a word this agent does not know
  std::string text;
};
// Lines without two tabs are skipped. Of more than `max_lines` lines the
// last ones are taken, in body order.
std::vector<PeerAlertLine> parse_peer_alerts(std::string_view body, size_t max_lines = SIZE_MAX);

// A desktop notification (shown nowhere on this platform, but decided here).
struct DesktopNote {
  std::string title;
  std::string body;
  bool critical = false;
};

// The local alert store as the poller uses it. The store outlives the
// process's poller: a "peer:<name>" alert may be open from an earlier run.
class PeerAlertSink {
 public:
  virtual ~PeerAlertSink() = default;
  virtual int64_t add_alert(AlertLevel level, const AlertKind& kind, const std::string& text) = 0;
  // The newest open alert of this kind, 0 when none.
  virtual int64_t open_alert_id(const AlertKind& kind) = 0;
  // Resolves every open alert of this kind.
  virtual void resolve_alerts(const AlertKind& kind, const std::string& text) = 0;
};

// Applies one poll's outcome (`answered` with its body, or a failure) to the
// peer's state: resolves the peer's open offline alerts when it is back
// (whichever run raised them), raises one on the sixth failure in a row
// unless one is still open, and appends the notifications to give.
void apply_peer_poll(const Peer& peer, PeerState* state, bool answered, std::string_view body, bool notify_on,
                     PeerAlertSink* alerts, std::vector<DesktopNote>* notes);

// The request target (path and query) of a /peer/<n>/... request, split into
// the peer's index (0-based) and the part to forward. False when it must be
// answered 404: no '/' after the number, n outside 1..peer_count, a rest not
// under /api/ (so nothing chains through another agent's /peer/), a "." or
// ".." segment in its path (raw or percent-encoded), or a control character
// anywhere in the target.
bool peer_proxy_target(std::string_view target, size_t peer_count, size_t* peer_index, std::string* rest);

}  // namespace orvel::agent
