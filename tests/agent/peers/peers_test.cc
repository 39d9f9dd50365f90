#include "agent/peers/peers.h"

#include <gtest/gtest.h>

#include <utility>

#include "agent/alerts/alert_store.h"
#include "agent/peer_alert.h"
#include "common/base/text.h"
#include "tests/support/test_support.h"

namespace orvel::agent {
namespace {

class RecordingSink final : public PeerAlertSink {
 public:
  int64_t add_alert(AlertLevel level, const AlertKind& kind, const std::string& text) override {
    added.push_back({to_text(level), to_text(kind) + "|" + text});
    open_kind = to_text(kind);
    return 1000 + static_cast<int64_t>(added.size());
  }
  int64_t open_alert_id(const AlertKind& kind) override {
    return to_text(kind) == open_kind ? 1000 + static_cast<int64_t>(added.size()) : 0;
  }
  void resolve_alerts(const AlertKind& kind, const std::string& text) override {
    resolved.push_back({to_text(kind), text});
    if (to_text(kind) == open_kind) open_kind.clear();
  }
  std::vector<std::pair<std::string, std::string>> added;
  std::vector<std::pair<std::string, std::string>> resolved;
  std::string open_kind;
};

TEST(PeerAlerts, ParsesTabSeparatedLines) {
  auto lines = parse_peer_alerts("5\twarn\tGPU fierbinte\n6\tinfo\ta\tb\nfara tab\n7\tcrit\nx\tcrit\tt\n");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].id, 5);
  EXPECT_EQ(lines[0].level, "warn");
  EXPECT_EQ(lines[0].text, "GPU fierbinte");
  EXPECT_EQ(lines[1].text, "a\tb");  // the text runs to the end of the line
  EXPECT_EQ(lines[2].id, 0);         // not a number
}

TEST(PeerPoll, SixFailuresRaiseOneAlertAndAnAnswerResolvesIt) {
  Peer peer{"birou", "http://10.0.0.7:7878"};
  PeerState state;
  RecordingSink sink;
  std::vector<DesktopNote> notes;
  for (int i = 0; i < 5; ++i) apply_peer_poll(peer, &state, false, "", true, &sink, &notes);
  EXPECT_TRUE(sink.added.empty());
  apply_peer_poll(peer, &state, true, "", true, &sink, &notes);  // five failures then an answer: nothing
  EXPECT_EQ(state.fails, 0);
  EXPECT_TRUE(notes.empty());

  for (int i = 0; i < 9; ++i) apply_peer_poll(peer, &state, false, "", true, &sink, &notes);
  ASSERT_EQ(sink.added.size(), 1u);
  EXPECT_EQ(sink.added[0].first, "warn");
  EXPECT_EQ(sink.added[0].second,
            "peer:birou|birou nu mai răspunde de un minut (oprit, adormit sau deconectat).");
  EXPECT_EQ(state.offline_alert_id, 1001);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].title, "⚠ birou offline");

  notes.clear();
  apply_peer_poll(peer, &state, true, "", false, &sink, &notes);  // back: told even with notifications off
  ASSERT_EQ(sink.resolved.size(), 1u);
  EXPECT_EQ(sink.resolved[0], std::make_pair(std::string("peer:birou"), std::string("birou a revenit online.")));
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].title, "✓ birou e din nou online");
  EXPECT_EQ(state.offline_alert_id, 0);
}

// Each run of the agent starts with a fresh PeerState on the same store.
TEST(PeerPoll, AnOfflineAlertOutlivesRestartsOnceAndTheAnswerResolvesIt) {
  TempDir dir;
  const std::string path = dir.file("alerts.jsonl");
  const Peer laptop{"laptop", "http://10.0.0.9:7878"};
  const AlertKind kind = parse_alert_kind("peer:laptop");
  auto open_of_kind = [](const AlertStore& store, const AlertKind& k) {
    int open = 0;
    for (const Alert& a : store.alerts()) open += a.kind == k && a.resolved_t == 0;
    return open;
  };
  // Four runs while the peer stays down: one alert, raised and told once.
  std::vector<DesktopNote> notes;
  for (int run = 0; run < 4; ++run) {
    AlertStore store;
    store.load(path, 4);
    StorePeerAlerts sink(store);
    PeerState state;
    for (int i = 0; i < kPeerFailsBeforeAlert + 2; ++i) apply_peer_poll(laptop, &state, false, "", true, &sink, &notes);
    EXPECT_EQ(state.offline_alert_id, store.open_id_by_kind(kind)) << run;
    EXPECT_EQ(store.alerts().size(), 1u) << run;
  }
  EXPECT_EQ(notes.size(), 1u);

  // A file from the agent that raised one per run, and another peer's alert.
  {
    AlertStore store;
    store.load(path, 4);
    store.add(AlertLevel::kWarn, kind, "laptop nu mai răspunde de un minut (oprit, adormit sau deconectat).", "");
    store.add(AlertLevel::kWarn, parse_alert_kind("peer:laptop2"), "laptop2 nu mai răspunde", "");
  }
  AlertStore store;
  store.load(path, 4);
  ASSERT_EQ(open_of_kind(store, kind), 2);
  StorePeerAlerts sink(store);
  PeerState state;  // this run has raised nothing
  notes.clear();
  apply_peer_poll(laptop, &state, true, "", false, &sink, &notes);
  EXPECT_EQ(open_of_kind(store, kind), 0);
  EXPECT_EQ(open_of_kind(store, parse_alert_kind("peer:laptop2")), 1);
  for (const Alert& a : store.alerts()) {
    if (a.kind != kind) continue;
    EXPECT_EQ(a.resolved_text, "laptop a revenit online.");
    EXPECT_GT(a.resolved_t, 0);
  }
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].title, "✓ laptop e din nou online");

  // Answering again with nothing open changes nothing and writes nothing.
  const std::string before = read_test_file(path);
  notes.clear();
  apply_peer_poll(laptop, &state, true, "", false, &sink, &notes);
  EXPECT_TRUE(notes.empty());
  EXPECT_EQ(read_test_file(path), before);
}

TEST(PeerPoll, NotifiesEachNewAlertOnceAndNeverInfo) {
  Peer peer{"birou", "http://b:7878"};
  PeerState state;
  RecordingSink sink;
  std::vector<DesktopNote> notes;
  apply_peer_poll(peer, &state, true, "5\twarn\tcald\n6\tinfo\tok\n", true, &sink, &notes);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].title, "⚠ birou");
  EXPECT_EQ(notes[0].body, "cald\nDetalii: Orvel Monitor → Alerte");
  EXPECT_FALSE(notes[0].critical);
  notes.clear();
  apply_peer_poll(peer, &state, true, "5\twarn\tcald\n6\tinfo\tok\n7\tcrit\tfoc\n", true, &sink, &notes);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_TRUE(notes[0].critical);
  notes.clear();
  apply_peer_poll(peer, &state, true, "8\twarn\tx\n", false, &sink, &notes);  // notifications off
  EXPECT_TRUE(notes.empty());
  EXPECT_EQ(state.seen.count(8), 1u);  // seen anyway: not notified later
}

TEST(PeerPoll, RemembersOnlyTheNewestListedIds) {
  Peer peer{"birou", "http://b:7878"};
  PeerState state;
  RecordingSink sink;
  std::vector<DesktopNote> notes;
  auto listing = [](int64_t first, int count) {
    std::string body;
    for (int64_t id = first; id < first + count; ++id)
      body += std::to_string(id) + "\twarn\ta" + std::to_string(id) + "\n";
    return body;
  };
  // A list longer than a peer can hold: its newest lines count, once each.
  apply_peer_poll(peer, &state, true, listing(1, 1200) + "1200\twarn\tagain\n", true, &sink, &notes);
  EXPECT_EQ(notes.size(), kPeerAlertLinesRead - 1);
  EXPECT_EQ(notes.front().body, "a702\nDetalii: Orvel Monitor → Alerte");
  EXPECT_EQ(notes.back().body, "a1200\nDetalii: Orvel Monitor → Alerte");
  EXPECT_EQ(state.seen.size(), kPeerAlertLinesRead - 1);
  // Every poll lists new ids: what is kept stays the size of one list.
  for (int64_t poll = 1; poll <= 5; ++poll) {
    notes.clear();
    apply_peer_poll(peer, &state, true, listing(poll * 100000, 5000), false, &sink, &notes);
    EXPECT_EQ(state.seen.size(), kPeerAlertLinesRead);
  }
  // Ids still listed are not told again; ids that left the list are forgotten.
  notes.clear();
  apply_peer_poll(peer, &state, true, listing(504999, 2), true, &sink, &notes);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].body, "a505000\nDetalii: Orvel Monitor → Alerte");
  EXPECT_EQ(state.seen, (std::set<int64_t>{504999, 505000}));
  // A failed poll keeps what the last answer listed.
  apply_peer_poll(peer, &state, false, "", true, &sink, &notes);
  EXPECT_EQ(state.seen.size(), 2u);
}

TEST(PeerProxy, ForwardsOnlyApiPathsOfConfiguredPeers) {
  struct Case {
    const char* target;
    bool ok;
    size_t index;
    const char* rest;
  } cases[] = {
      {"/peer/1/api/metrics", true, 0, "/api/metrics"},
      {"/peer/2/api/metrics?lite=1", true, 1, "/api/metrics?lite=1"},
      {"/peer/1/api/alerts/ack?id=all", true, 0, "/api/alerts/ack?id=all"},
      {"/peer/0/api/metrics", false, 0, ""},
      {"/peer/3/api/metrics", false, 0, ""},
      {"/peer/1", false, 0, ""},
      {"/peer/1/index.html", false, 0, ""},
      {"/peer/1/peer/2/api/metrics", false, 0, ""},  // no chaining
      {"/peer/1/api/x\r\nHost: evil", false, 0, ""},
      {"/peer/1/api/x\x7f", false, 0, ""},
      {"/peer/99999999999999999999999/api/x", false, 0, ""},
      {"/peer//api/x", false, 0, ""},
      // Dot segments, raw or encoded in any case, would leave /api/ on the peer.
      {"/peer/1/api/../secret.txt", false, 0, ""},
      {"/peer/1/api/./metrics", false, 0, ""},
      {"/peer/1/api/..", false, 0, ""},
      {"/peer/1/api/%2e%2e/peer/2/api/metrics", false, 0, ""},
      {"/peer/1/api/%2E%2E/secret.txt", false, 0, ""},
      {"/peer/1/api/.%2e/secret.txt", false, 0, ""},
      {"/peer/1/api/%2E./secret.txt", false, 0, ""},
      {"/peer/1/api/%2e/metrics", false, 0, ""},
      {"/peer/1/api/x/..%2fsecret.txt", false, 0, ""},
      {"/peer/1/api/x/..%2Fsecret.txt?a=1", false, 0, ""},
      // Dots inside a name, and in the query, are no segments.
      {"/peer/1/api/alerts.txt", true, 0, "/api/alerts.txt"},
      {"/peer/1/api/...", true, 0, "/api/..."},
      {"/peer/1/api/x..y/.z?p=../a", true, 0, "/api/x..y/.z?p=../a"},
  };
  for (const auto& c : cases) {
    size_t index = 99;
    std::string rest;
    ASSERT_EQ(peer_proxy_target(c.target, 2, &index, &rest), c.ok) << c.target;
    if (!c.ok) continue;
    EXPECT_EQ(index, c.index) << c.target;
    EXPECT_EQ(rest, c.rest) << c.target;
  }
}

}  // namespace
}  // namespace orvel::agent
