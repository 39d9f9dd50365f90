// Local date and time formatting (the system's time zone).
#pragma once

#include <string>

namespace orvel {

// strftime of the local time at `unix_seconds`; "" when the time cannot be
// converted.
std::string format_local_time(long long unix_seconds, const char* format);

}  // namespace orvel
