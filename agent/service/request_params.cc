/*
 * Each reader matches fixed texts with find on the undecoded query; only the limits reader splits
 * it on '&' and decodes keys and values, and only two readers turn digits into numbers.
 */
#include "agent/service/request_params.h"

#include <string>

#include "common/base/num_parse.h"
#include "common/base/text.h"
#include "common/http/url.h"

namespace orvel::agent {

AckTarget parse_ack_target(std::string_view query) {
  const size_t at = query.find("id=");
  if (at == std::string_view::npos) return AckTarget{};
  // For "id=7&z=1" the id text is "7&z=1"; parse_ll then reads only the leading 7.
  const std::string id_text(query.substr(at + 3));
  if (id_text == "all") return AckTarget{};
  return AckTarget{.all = false, .id = parse_ll(id_text.c_str())};
}

LimitsAction parse_limits_action(std::string_view query) {
  LimitsAction action;
  // Only the exact query "reset" resets: "reset=1" becomes a setting whose key is "reset".
  if (query == "reset") {
    action.reset = true;
    return action;
  }
  for (const std::string_view piece : split_at(query, '&')) {
    const size_t eq = piece.find('=');
    if (eq == std::string_view::npos) continue;
    action.settings.push_back(
        {url_decode(piece.substr(0, eq)), trim(url_decode(piece.substr(eq + 1)))});
  }
  return action;
}

TesterDevice parse_reset_device(std::string_view query) {
  TesterDevice device = TesterDevice::kGpu;
  // The table's order decides, not the query's: "dev=ram&dev=cpu" gives kRam, since ram comes
  // after cpu in the table.
  for (const EnumText<TesterDevice>& entry : kTesterDeviceTexts)
    if (query.find(std::string("dev=") + entry.text) != std::string_view::npos) device = entry.value;
  return device;
}

bool wants_tester_start(std::string_view query, bool post) {
  return post && query.find("start=1") != std::string_view::npos;
}

uint32_t parse_history_last(std::string_view query) {
  const size_t at = query.find("last=");
  if (at == std::string_view::npos) return 0;
  // Saturating at UINT32_MAX keeps the cast from wrapping: "last=99999999999" gives 4294967295.
  return static_cast<uint32_t>(parse_digits_saturating(query.substr(at + 5), UINT32_MAX));
}

bool is_lite_request(std::string_view query) { return query.find("lite=1") != std::string_view::npos; }

}  // namespace orvel::agent
