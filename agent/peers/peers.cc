#include "agent/peers/peers.h"

#include <algorithm>
#include <limits>

#include "common/base/num_parse.h"
#include "common/base/text.h"
#include "common/http/url.h"

namespace orvel::agent {
namespace {

// atoi's reading of leading digits, saturated instead of overflowing.
int64_t leading_number(std::string_view text) {
  return static_cast<int64_t>(parse_digits_saturating(text, std::numeric_limits<int64_t>::max()));
}

// A "." or ".." segment in the path, also percent-encoded in any case
// (%2e, .%2E ...) or with an encoded '/' beside it: a peer that resolves
// them would serve a file outside /api/, or its own /peer/ route.
bool has_dot_segment(std::string_view path) {
  const std::string decoded = url_decode(path);
  std::string_view rest = decoded;
  for (;;) {
    const size_t slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    if (segment == "." || segment == "..") return true;
    if (slash == std::string_view::npos) return false;
    rest.remove_prefix(slash + 1);
  }
}

}  // namespace

std::vector<PeerAlertLine> parse_peer_alerts(std::string_view body, size_t max_lines) {
  // From the end, so that a list of millions of lines costs no more than
  // the lines taken.
  std::vector<PeerAlertLine> lines;
  std::string_view rest = body;
  if (rest.ends_with('\n')) rest.remove_suffix(1);  // a final LF ends the last line
  bool more = !body.empty();
  while (more && lines.size() < max_lines) {
    const size_t lf = rest.rfind('\n');
    const std::string_view line = lf == std::string_view::npos ? rest : rest.substr(lf + 1);
    if (lf == std::string_view::npos) more = false;
    else rest = rest.substr(0, lf);
    const size_t tab1 = line.find('\t');
    if (tab1 == std::string_view::npos) continue;
    const size_t tab2 = line.find('\t', tab1 + 1);
    if (tab2 == std::string_view::npos) continue;
    PeerAlertLine a;
    a.id = leading_number(line.substr(0, tab1));
    a.level = std::string(line.substr(tab1 + 1, tab2 - tab1 - 1));
    a.text = std::string(line.substr(tab2 + 1));
    lines.push_back(std::move(a));
  }
  std::reverse(lines.begin(), lines.end());
  return lines;
}

void apply_peer_poll(const Peer& peer, PeerState* state, bool answered, std::string_view body, bool notify_on,
                     PeerAlertSink* alerts, std::vector<DesktopNote>* notes) {
  const AlertKind kind{AlertFamily::kPeer, peer.name};
  if (!answered) {
    if (++state->fails == kPeerFailsBeforeAlert && state->offline_alert_id == 0) {
      // The alert an earlier run raised, still open, is this one: the peer
      // has not answered since.
      state->offline_alert_id = alerts->open_alert_id(kind);
      if (state->offline_alert_id != 0) return;
      std::string text = peer.name + " nu mai răspunde de un minut (oprit, adormit sau deconectat).";
      state->offline_alert_id = alerts->add_alert(AlertLevel::kWarn, kind, text);
      if (notify_on) notes->push_back({"⚠ " + peer.name + " offline", text, false});
    }
    return;
  }
  if (state->offline_alert_id != 0 || alerts->open_alert_id(kind) != 0) {
    alerts->resolve_alerts(kind, peer.name + " a revenit online.");
    notes->push_back({"✓ " + peer.name + " e din nou online", "", false});
    state->offline_alert_id = 0;
  }
  state->fails = 0;
  // A peer lists its unacknowledged alerts, and an alert that has left the
  // list never comes back to it: the ids of this list are all the next poll
  // needs to know.
  std::set<int64_t> listed;
  for (const PeerAlertLine& a : parse_peer_alerts(body, kPeerAlertLinesRead)) {
    if (!listed.insert(a.id).second || state->seen.contains(a.id)) continue;
    if (a.level != "info" && notify_on)
      notes->push_back({"⚠ " + peer.name, a.text + "\nDetalii: Orvel Monitor → Alerte", a.level == "crit"});
  }
  state->seen = std::move(listed);
}

bool peer_proxy_target(std::string_view target, size_t peer_count, size_t* peer_index, std::string* rest) {
  constexpr std::string_view kPrefix = "/peer/";
  if (target.substr(0, kPrefix.size()) != kPrefix) return false;
  for (unsigned char c : target)
    if (c < 32 || c == 127) return false;
  size_t slash = target.find('/', kPrefix.size());
  if (slash == std::string_view::npos) return false;
  int64_t n = leading_number(target.substr(kPrefix.size(), slash - kPrefix.size()));
  if (n < 1 || static_cast<uint64_t>(n) > peer_count) return false;
  std::string_view forward = target.substr(slash);
  if (forward.substr(0, 5) != "/api/") return false;
  if (has_dot_segment(forward.substr(0, forward.find('?')))) return false;
  *peer_index = static_cast<size_t>(n - 1);
  *rest = std::string(forward);
  return true;
}

}  // namespace orvel::agent
