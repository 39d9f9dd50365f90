// The typed requests the service reads from a raw query ("k=v&k=v", not
// decoded), so the alert store, the guard and the tester bridge never see
// query text. Each reader keeps the rule the dashboard and other agents were
// built on, quirks included: several match text anywhere in the query, not
// a parameter by name.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "agent/alerts/alert_store.h"
#include "agent/alerts/guard_config.h"
#include "agent/tester_bridge.h"

namespace orvel::agent {

// POST /api/alerts/ack: the id text is everything after the first "id=" (to
// the end of the query, '&' included, not decoded); none means every alert,
// as does an id text of exactly "all". Otherwise the alert whose id is the
// text's leading number as atoll reads it (no number: 0, which no alert has).
AckTarget parse_ack_target(std::string_view query);

// POST /api/limits: the query "reset" returns to the configuration's
// limits; any other is a list of settings, one per '&'-separated piece with
// a '=' (pieces without one are skipped), key and value decoded by
// url_decode and the value trimmed, in the query's order.
struct LimitsAction {
  bool reset = false;
  std::vector<LimitSetting> settings;  // when not reset
};
LimitsAction parse_limits_action(std::string_view query);

// POST /api/gpucores/reset: the device class whose text follows a "dev="
// anywhere in the query, the last of gpu, cpu, ram, disk in that order when
// several do; the GPU when none does.
TesterDevice parse_reset_device(std::string_view query);

// /api/gputest/info: a closed tester is started only for a POST whose query
// holds "start=1" anywhere; a GET can be sent by any web page the user opens.
bool wants_tester_start(std::string_view query, bool post);

// /api/history: the digits after the first "last=" as an unsigned 32-bit
// count (saturating); no "last=" or no digits give 0 (the whole history).
uint32_t parse_history_last(std::string_view query);

// /api/metrics: the light report is asked for by "lite=1" anywhere in the
// query.
bool is_lite_request(std::string_view query);

}  // namespace orvel::agent
