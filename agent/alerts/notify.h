// The desktop notification of a raised alert. There is no desktop session to
// show it in, so it does nothing; callers build and pass their texts anyway
// so that the points where a notification belongs stay visible and testable.
#pragma once

#include <functional>
#include <string>

namespace orvel::agent {

inline void notify_desktop(const std::string& /*title*/, const std::string& /*body*/, bool /*critical*/) {}
using NotifyFn = std::function<void(const std::string& title, const std::string& body, bool critical)>;

}  // namespace orvel::agent
