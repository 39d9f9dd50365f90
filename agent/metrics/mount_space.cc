#include "agent/metrics/mount_space.h"

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace orvel::agent {

struct MountSpaceProbe::Shared {
  std::shared_ptr<HostApi> host;
  std::mutex mutex;
  std::condition_variable cv;
  std::set<std::string> in_flight;  // mount points inside a statvfs call
};

namespace {

// The calls of one query, in the order its helper thread makes them.
struct Batch {
  std::vector<std::string> mounts;
  std::vector<FsSpace> results;
  size_t done = 0;
  bool in_call = false;
  bool finished = false;
  bool abandoned = false;  // the query stopped waiting: make no further call
};

}  // namespace

MountSpaceProbe::MountSpaceProbe(std::shared_ptr<HostApi> host, std::chrono::milliseconds deadline,
                                 size_t max_stuck_mounts)
    : shared_(std::make_shared<Shared>()), deadline_(deadline), max_stuck_mounts_(max_stuck_mounts) {
  shared_->host = std::move(host);
}

size_t MountSpaceProbe::stuck_count() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->in_flight.size();
}

std::vector<FsSpace> MountSpaceProbe::query(const std::vector<std::string>& mount_points) {
  std::vector<FsSpace> out(mount_points.size());
  auto batch = std::make_shared<Batch>();
  std::vector<size_t> index;  // batch position -> answer position
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    if (shared_->in_flight.size() >= max_stuck_mounts_) return out;
    for (size_t i = 0; i < mount_points.size(); ++i) {
      if (shared_->in_flight.count(mount_points[i])) continue;
      batch->mounts.push_back(mount_points[i]);
      index.push_back(i);
    }
  }
  if (batch->mounts.empty()) return out;
  batch->results.resize(batch->mounts.size());

  std::thread helper([shared = shared_, batch] {
    for (size_t i = 0; i < batch->mounts.size(); ++i) {
      {
        std::lock_guard<std::mutex> lock(shared->mutex);
        if (batch->abandoned) break;
        shared->in_flight.insert(batch->mounts[i]);
        batch->in_call = true;
      }
      FsSpace space = shared->host->fs_space(batch->mounts[i]);
      {
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->in_flight.erase(batch->mounts[i]);
        batch->in_call = false;
        batch->results[i] = space;
        batch->done = i + 1;
      }
    }
    std::lock_guard<std::mutex> lock(shared->mutex);
    batch->finished = true;
    shared->cv.notify_all();
  });

  bool stuck = false;
  {
    std::unique_lock<std::mutex> lock(shared_->mutex);
    shared_->cv.wait_for(lock, deadline_, [&] { return batch->finished; });
    batch->abandoned = true;
    stuck = batch->in_call;
    for (size_t i = 0; i < batch->done; ++i) out[index[i]] = batch->results[i];
  }
  // A helper between two calls sees `abandoned` and ends at once; one inside
  // a call cannot be waited for.
  if (stuck) {
    helper.detach();
  } else {
    helper.join();
  }
  return out;
}

}  // namespace orvel::agent
