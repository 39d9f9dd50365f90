/*
 * Runs one call at a time, and makes callers that arrive during a run wait for it to end.
 */
#include "tester/runner/shared_call.h"

namespace orvel::tester {

void SharedCall::run(const std::function<void()>& call) {
  std::unique_lock<std::mutex> lk(lock_);
  if (running_) {
    const uint64_t seen = runs_ended_;
    // The counter, unlike running_, still shows that the run ended if another run starts before
    // this thread wakes.
    ended_.wait(lk, [&] { return runs_ended_ != seen; });
    return;
  }
  running_ = true;
  lk.unlock();
  call();
  lk.lock();
  running_ = false;
  ++runs_ended_;
  ended_.notify_all();
}

}  // namespace orvel::tester
