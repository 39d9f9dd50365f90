// The answers of the alert and limit routes, apart from the sockets: each
// takes the request already read from its query and returns the body the
// route sends. The HTTP service owns methods, checks and status codes.
#pragma once

#include <string>

#include "agent/alerts/alert_store.h"
#include "agent/alerts/guard.h"
#include "agent/service/request_params.h"

namespace orvel::agent {

// GET /api/alerts: {"alerts":[newest first],"unacked":n,"guard":status or
// null,"keep_days":k,"save_error":text}. `guard` is null while no guard
// runs; `keep_days` is the configuration's, not the dashboard's;
// "save_error" is why alerts.jsonl could not be written ("" when it was).
std::string alerts_json(const AlertStore& store, const Guard* guard, int keep_days);

// GET /api/alerts.txt: the unacknowledged alerts as lines other agents poll.
std::string alerts_text(const AlertStore& store);

// POST /api/limits with a running guard (without one the route answers 404
// "no guard"): a reset returns to the configuration's limits, settings are
// applied as dashboard limits. Returns the action answer
// {"ok":bool,"error":text}.
std::string limits_action_json(Guard& guard, const LimitsAction& action);

// POST /api/resume: the manual resume hook, when a guard runs.
void resume_guard(Guard* guard);

}  // namespace orvel::agent
