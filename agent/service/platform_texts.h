// The few texts of the agent that state facts about the platform, kept
// together so each says what is true on Linux.
#pragma once

namespace orvel::agent {

// The answer of /api/cpu/block: the agent never takes a processor offline
// (that needs root and would be an unauthenticated switch).
inline constexpr char kCpuBlockUnavailable[] = "Blocarea unui nucleu nu e disponibilă în Orvel Monitor.";

}  // namespace orvel::agent
