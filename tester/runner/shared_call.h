// One call that concurrent callers share: a caller that arrives while the
// call is under way waits for that one to end instead of starting its own
// (twenty simultaneous re-probes start one worker, not twenty in a row).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace orvel::tester {

class SharedCall {
 public:
  // Runs `call`, or waits for the run under way to end. Any thread. The
  // lock is not held during the call, so `call` may take other locks.
  void run(const std::function<void()>& call);

 private:
  std::mutex lock_;
  std::condition_variable ended_;
  bool running_ = false;
  uint64_t runs_ended_ = 0;
};

}  // namespace orvel::tester
