// orveld's name and version, in one place.
#pragma once

namespace orvel::agent {

inline constexpr char kAgentVersion[] = "1.2.1-beta";         // the peer list and the report carry it
inline constexpr char kAgentProductLine[] = "Orvel Monitor 1.2.1-beta";  // first banner line, listening line
inline constexpr char kAgentBetaNotice[] =
    "Versiune beta: verifică rezultatele și raportează problemele.";  // second banner line

}  // namespace orvel::agent
