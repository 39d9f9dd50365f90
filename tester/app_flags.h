// The two process-wide values that end the web app: a quit request (Ctrl+C,
// a termination signal or the API's quit) and the time of the last request
// that passed the API's checks (the idle rule). Both are lock-free atomics,
// so a signal thread or any connection thread may set them.
#pragma once

#include <atomic>

// 0 at start; set to 1 and never cleared.
extern std::atomic<int> quit_requested;
// Wall-clock Unix seconds.
extern std::atomic<double> last_request_time;

static_assert(std::atomic<double>::is_always_lock_free);
