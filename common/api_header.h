// The custom header that every POST to the tester's API carries: the tester
// refuses a POST without it, its page and the agent send it. A browser sends a
// custom header cross-origin only after a preflight, which the tester does not
// grant, so other sites cannot start, stop or quit anything. It is a marker,
// not a secret. The page gets the value at build time from this file.
#pragma once

namespace orvel {

inline constexpr char kApiHeaderName[] = "X-Orvel-GPU";
inline constexpr char kApiHeaderValue[] = "1";

}  // namespace orvel
