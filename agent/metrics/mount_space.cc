#include "agent/metrics/mount_space.h"

#include <condition_variable>
#include <mutex>
#include <set>

namespace orvel::agent {

struct MountSpaceProbe::Shared {
  std::shared_ptr<HostApi> host;
  std::mutex mutex;  // guards everything below, and every Lane and Batch
  std::condition_variable done_cv;  // a batch finished
  std::set<std::string> in_flight;  // mount points inside a statvfs call
};

namespace {

// The calls of one query, in the order the worker makes them.
struct Batch {
  std::vector<std::string> mounts;
  std::vector<FsSpace> results;
  size_t done = 0;
  bool in_call = false;
  bool finished = false;
  bool abandoned = false;  // the query stopped waiting: make no further call
};

}  // namespace

// What the probe and one worker thread share.
struct MountSpaceProbe::Lane {
  std::condition_variable work_cv;  // a batch was handed in, or stop
  std::shared_ptr<Batch> batch;     // the batch being handed in or run; null when idle
  bool stop = false;                // end once idle: the probe is going, or gave this worker up
};

MountSpaceProbe::MountSpaceProbe(std::shared_ptr<HostApi> host, std::chrono::milliseconds deadline,
                                 size_t max_stuck_mounts)
    : shared_(std::make_shared<Shared>()), deadline_(deadline), max_stuck_mounts_(max_stuck_mounts) {
  shared_->host = std::move(host);
}

MountSpaceProbe::~MountSpaceProbe() {
  if (!lane_) return;
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    lane_->stop = true;
    lane_->work_cv.notify_all();
  }
  // A worker left inside a call was given up by its query, so this one is
  // idle or about to be.
  worker_.join();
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

  if (!lane_) {
    lane_ = std::make_shared<Lane>();
    worker_ = std::thread([shared = shared_, lane = lane_] {
      for (;;) {
        std::shared_ptr<Batch> next;
        {
          std::unique_lock<std::mutex> lock(shared->mutex);
          lane->work_cv.wait(lock, [&] { return lane->stop || lane->batch; });
          if (!lane->batch) return;
          next = lane->batch;
        }
        for (size_t i = 0; i < next->mounts.size(); ++i) {
          {
            std::lock_guard<std::mutex> lock(shared->mutex);
            if (next->abandoned) break;
            shared->in_flight.insert(next->mounts[i]);
            next->in_call = true;
          }
          FsSpace space = shared->host->fs_space(next->mounts[i]);
          std::lock_guard<std::mutex> lock(shared->mutex);
          shared->in_flight.erase(next->mounts[i]);
          next->in_call = false;
          next->results[i] = space;
          next->done = i + 1;
        }
        std::lock_guard<std::mutex> lock(shared->mutex);
        next->finished = true;
        lane->batch.reset();
        shared->done_cv.notify_all();
      }
    });
  }

  bool stuck = false;
  {
    std::unique_lock<std::mutex> lock(shared_->mutex);
    lane_->batch = batch;
    lane_->work_cv.notify_all();
    shared_->done_cv.wait_for(lock, deadline_, [&] { return batch->finished; });
    batch->abandoned = true;
    stuck = batch->in_call;
    for (size_t i = 0; i < batch->done; ++i) out[index[i]] = batch->results[i];
    // A worker between two calls sees `abandoned` and is idle at once; one
    // inside a call cannot be waited for: it is given up, ends when its call
    // returns, and the next query starts another.
    if (stuck) {
      lane_->stop = true;
    } else {
      shared_->done_cv.wait(lock, [&] { return batch->finished; });
    }
  }
  if (stuck) {
    worker_.detach();
    lane_.reset();
  }
  return out;
}

}  // namespace orvel::agent
