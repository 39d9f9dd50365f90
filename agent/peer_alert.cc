#include "agent/peer_alert.h"

#include "agent/guard.h"

namespace orvel::agent {

bool notifications_on(const Guard* guard, const GuardConfig& configured) {
  return guard != nullptr ? guard->notify_on() : configured.notify;
}

int64_t raise_peer_offline(AlertStore& store, const std::string& name, bool notify_on, const NotifyFn& notify) {
  const std::string text = name + " nu mai răspunde de un minut (oprit, adormit sau deconectat).";
  const int64_t id = store.add("warn", "peer:" + name, text, "");
  if (notify_on) notify("⚠ " + name + " offline", text, false);
  return id;
}

void peer_back_online(AlertStore& store, int64_t alert_id, const std::string& name, const NotifyFn& notify) {
  store.resolve(alert_id, name + " a revenit online.");
  notify("✓ " + name + " e din nou online", "", false);
}

}  // namespace orvel::agent
