// The platform tag ("os") that both programs put in their reports; the pages
// choose their views by it.
#pragma once

namespace orvel {

inline constexpr char kPlatformTag[] = "linux";

}  // namespace orvel
