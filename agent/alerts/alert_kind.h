// What an alert is about, by which its producer finds its open alert again:
// a family, and for the families that name something the free part after
// ':' (the sensor of "hot:cpu", the mount of "disk_full:/home", the peer of
// "peer:laptop"). The text form is what alerts.jsonl and /api/alerts hold.
#pragma once

#include <string>
#include <string_view>

namespace orvel::agent {

// kOther keeps a kind this agent does not produce, read from an older or
// newer alerts.jsonl, whole in `detail`.
enum class AlertFamily { kHot, kRam, kDiskFull, kLimits, kPeer, kOther };

struct AlertKind {
  AlertFamily family = AlertFamily::kOther;
  // After the ':' for kHot, kDiskFull and kPeer (may itself hold ':'); the
  // whole text for kOther; empty for the others.
  std::string detail;

  bool operator==(const AlertKind&) const = default;
};

// "hot:cpu", "ram", "disk_full:/home", "limits", "peer:<name>", or the
// detail of kOther.
std::string to_text(const AlertKind& kind);

// Every text gives a kind, and to_text gives that text back: a known family
// word alone for a family without detail, "family:" and the rest for one
// with detail; anything else is kOther.
AlertKind parse_alert_kind(std::string_view text);

}  // namespace orvel::agent
