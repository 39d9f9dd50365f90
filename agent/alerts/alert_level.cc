/*
 * Maps the three known alert levels to their words and back through a single table.
 */
#include "agent/alerts/alert_level.h"

#include "common/base/enum_text.h"

namespace orvel::agent {
namespace {

// kOther has no entry, so parsing never yields it; callers pick kOther themselves.
constexpr EnumText<AlertLevel> kLevelTexts[] = {
    {AlertLevel::kCrit, "crit"}, {AlertLevel::kWarn, "warn"}, {AlertLevel::kInfo, "info"}};

}  // namespace

const char* to_text(AlertLevel level) { return enum_to_text(kLevelTexts, level); }

std::optional<AlertLevel> parse_alert_level(std::string_view text) { return enum_parse(kLevelTexts, text); }

}  // namespace orvel::agent
