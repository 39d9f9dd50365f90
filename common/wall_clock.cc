/*
 * Reads the settable system clock, so its values may jump backward or forward.
 */
#include "common/wall_clock.h"

#include <chrono>

namespace orvel {

double wall_seconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace orvel
