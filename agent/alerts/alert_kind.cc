/*
 * Turns an AlertKind into its stored text and back, using one table of family words for both
 * directions, while has_detail decides which families carry a part after the first ':'.
 */
#include "agent/alerts/alert_kind.h"

#include <optional>

#include "common/base/enum_text.h"

namespace orvel::agent {
namespace {

constexpr EnumText<AlertFamily> kFamilyTexts[] = {{AlertFamily::kHot, "hot"},
                                                  {AlertFamily::kRam, "ram"},
                                                  {AlertFamily::kDiskFull, "disk_full"},
                                                  {AlertFamily::kLimits, "limits"},
                                                  {AlertFamily::kPeer, "peer"}};

// True for the families written "family:detail".
bool has_detail(AlertFamily family) {
  return family == AlertFamily::kHot || family == AlertFamily::kDiskFull || family == AlertFamily::kPeer;
}

}  // namespace

std::string to_text(const AlertKind& kind) {
  if (kind.family == AlertFamily::kOther) return kind.detail;
  std::string text = enum_to_text(kFamilyTexts, kind.family);
  if (has_detail(kind.family)) {
    text += ':';
    text += kind.detail;
  }
  return text;
}

AlertKind parse_alert_kind(std::string_view text) {
  const size_t colon = text.find(':');
  const std::optional<AlertFamily> family = enum_parse(kFamilyTexts, text.substr(0, colon));
  // The family and the presence of a colon must agree: "hot" alone or "ram:x" becomes kOther
  // holding the whole text, which to_text returns unchanged.
  if (family && has_detail(*family) == (colon != std::string_view::npos)) {
    return AlertKind{*family, colon == std::string_view::npos ? std::string() : std::string(text.substr(colon + 1))};
  }
  return AlertKind{AlertFamily::kOther, std::string(text)};
}

}  // namespace orvel::agent
