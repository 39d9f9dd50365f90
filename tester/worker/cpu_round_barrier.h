// A reusable barrier for a fixed number of parties: the last one to arrive
// starts a new generation and wakes the others.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace orvel::tester {

class RoundBarrier {
 public:
  explicit RoundBarrier(int parties) : parties_(parties) {}
  RoundBarrier(const RoundBarrier&) = delete;
  RoundBarrier& operator=(const RoundBarrier&) = delete;

  void wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (arrived_ + 1 == parties_) {
      arrived_ = 0;
      ++generation_;
      cv_.notify_all();
      return;
    }
    ++arrived_;
    const uint64_t seen = generation_;
    cv_.wait(lock, [&] { return generation_ != seen; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  const int parties_;
  int arrived_ = 0;
  uint64_t generation_ = 0;
};

}  // namespace orvel::tester
