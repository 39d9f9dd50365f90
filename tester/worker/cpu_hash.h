// The 64-bit mixing function and fold from which the CPU, RAM and disk tests
// derive their seeds, patterns and result hashes. Unsigned arithmetic wraps.
#pragma once

#include <cstdint>

namespace orvel::tester {

inline constexpr uint64_t kGolden = 0x9E3779B97F4A7C15ull;

// The splitmix64 finaliser (without splitmix's own increment).
constexpr uint64_t mix64(uint64_t x) {
  uint64_t z = x;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

constexpr uint64_t hash_fold(uint64_t h, uint64_t v) { return mix64((h ^ v) + kGolden); }

}  // namespace orvel::tester
