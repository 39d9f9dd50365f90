// Waiting for a condition in a test. The bound only catches a real hang: a
// test waits for what it needs to see, never for time to pass.
#pragma once

#include <chrono>
#include <thread>

// Asks `done` every 20 ms until it holds or `limit_ms` have passed; its last
// answer. The default is long enough for a loaded two-core machine.
template <class F>
bool eventually(F done, int limit_ms = 20000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}
