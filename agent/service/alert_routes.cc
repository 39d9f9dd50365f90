/*
 * Builds the bodies of the alert and limit routes from the alert store and the guard. It joins
 * finished JSON pieces or uses the JSON writer.
 */
#include "agent/service/alert_routes.h"

#include "common/json/json_writer.h"

namespace orvel::agent {

std::string alerts_json(const AlertStore& store, const Guard* guard, int keep_days) {
  // The parts are finished JSON texts, so they are joined as they are.
  std::string out = "{\"alerts\":";
  out += store.to_json();
  out += ",\"unacked\":";
  out += std::to_string(store.unacked_count());
  out += ",\"guard\":";
  // With no running guard the field is the JSON literal null.
  out += guard != nullptr ? guard_status_json(*guard) : "null";
  out += ",\"keep_days\":";
  out += std::to_string(keep_days);
  out += ",\"save_error\":";
  // Unlike the other parts, this is plain text, so it is quoted.
  out += json_quote(store.last_save_error());
  out += '}';
  return out;
}

std::string alerts_text(const AlertStore& store) { return store.to_text(); }

std::string limits_action_json(Guard& guard, const LimitsAction& action) {
  // An empty error string means the reset or apply worked, so "ok" is true exactly when "error" is
  // "".
  const std::string error = action.reset ? reset_limits(guard) : apply_limits(guard, action.settings);
  JsonWriter w;
  w.begin_object();
  w.kv("ok", error.empty());
  w.kv("error", error);
  w.end();
  return w.take();
}

void resume_guard(Guard* guard) {
  // Without a guard, nothing happens.
  if (guard != nullptr) guard->resume_hook(kResumeManual);
}

}  // namespace orvel::agent
