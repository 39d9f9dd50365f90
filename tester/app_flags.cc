/*
 * Defines the quit flag and the last-request time, both starting at zero.
 */
#include "tester/app_flags.h"

std::atomic<int> quit_requested{0};
std::atomic<double> last_request_time{0};
