// The answers of the alert and limit routes, apart from the sockets: each
// takes the raw query text ("k=v&k=v", not decoded) and returns the body the
// route sends. The HTTP service owns methods, checks and status codes.
#pragma once

#include <string>
#include <string_view>

#include "agent/alerts/alert_store.h"
#include "agent/alerts/guard.h"

namespace orvel::agent {

// GET /api/alerts: {"alerts":[newest first],"unacked":n,"guard":status or
// null,"keep_days":k,"save_error":text}. `guard` is null while no guard
// runs; `keep_days` is the configuration's, not the dashboard's;
// "save_error" is why alerts.jsonl could not be written ("" when it was).
std::string alerts_json(const AlertStore& store, const Guard* guard, int keep_days);

// GET /api/alerts.txt: the unacknowledged alerts as lines other agents poll.
std::string alerts_text(const AlertStore& store);

// POST /api/alerts/ack: the id is everything after the first "id=" (to the
// end of the query), or "all" when there is none. The answer is the same
// whether or not an alert changed.
void ack_alerts(AlertStore& store, std::string_view query);

// POST /api/limits with a running guard (without one the route answers 404
// "no guard"): the query "reset" returns to the configuration's limits,
// anything else is applied as dashboard limits. Returns the action answer
// {"ok":bool,"error":text}.
std::string limits_action_json(Guard& guard, std::string_view query);

// POST /api/resume: the manual resume hook, when a guard runs.
void resume_guard(Guard* guard);

}  // namespace orvel::agent
