// How urgent an alert is: "crit", "warn" or "info" in alerts.jsonl, in
// /api/alerts and in the lines other agents poll.
#pragma once

#include <optional>
#include <string_view>

namespace orvel::agent {

// kOther stands for a level this agent does not know, read from an older or
// newer alerts.jsonl; the alert keeps that text beside it (Alert::other_lvl).
enum class AlertLevel { kCrit, kWarn, kInfo, kOther };

// The level's word; "" for kOther.
const char* to_text(AlertLevel level);
// One of the three words, exactly; anything else: nullopt.
std::optional<AlertLevel> parse_alert_level(std::string_view text);

}  // namespace orvel::agent
