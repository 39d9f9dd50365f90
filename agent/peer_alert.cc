#include "agent/peer_alert.h"

#include "agent/guard.h"

namespace orvel::agent {

int64_t StorePeerAlerts::add_alert(const std::string& level, const std::string& kind, const std::string& text) {
  return store_.add(level, kind, text, "");
}

void StorePeerAlerts::resolve_alert(int64_t id, const std::string& text) { store_.resolve(id, text); }

bool notifications_on(const Guard* guard, const GuardConfig& configured) {
  return guard != nullptr ? guard->notify_on() : configured.notify;
}

}  // namespace orvel::agent
