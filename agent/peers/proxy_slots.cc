/*
 * Counts free places in free_ under mutex_: take waits on freed_ until free_ is above zero, and
 * give_back adds one and wakes one waiter.
 */
#include "agent/peers/proxy_slots.h"

#include <chrono>

namespace orvel::agent {

bool ProxySlots::take(int wait_ms) {
  std::unique_lock lock(mutex_);
  // On timeout with free_ still zero, the count is left unchanged.
  if (!freed_.wait_for(lock, std::chrono::milliseconds(wait_ms), [&] { return free_ > 0; })) return false;
  --free_;
  return true;
}

void ProxySlots::give_back() {
  {
    std::lock_guard lock(mutex_);
    ++free_;
  }
  freed_.notify_one();
}

int ProxySlots::free_count() const {
  std::lock_guard lock(mutex_);
  return free_;
}

}  // namespace orvel::agent
