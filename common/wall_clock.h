// The wall clock as both programs stamp records and events with it.
#pragma once

namespace orvel {

// Wall-clock seconds since the Unix epoch, with the fraction.
double wall_seconds();

}  // namespace orvel
