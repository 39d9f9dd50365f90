#include "tester/worker/disk_test.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "common/base/num_parse.h"
#include "common/json/json_writer.h"
#include "platform/disk_file.h"
#include "platform/memory_blocks.h"
#include "tester/worker/cpu_calibrate.h"
#include "tester/worker/cpu_hash.h"
#include "tester/worker/disk_pattern.h"

namespace orvel::tester {

namespace {

constexpr uint64_t kPageBytes = 4096;
constexpr size_t kBlockWords = kDiskBlockBytes / 8;
// Room left to other programs: the test never fills the file system.
constexpr uint64_t kFreeSpaceMargin = uint64_t{1} << 30;

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
using AlignedBuffer = std::unique_ptr<uint64_t, FreeDeleter>;

AlignedBuffer aligned_buffer(size_t bytes) {
  return AlignedBuffer(static_cast<uint64_t*>(std::aligned_alloc(kPageBytes, bytes)));
}

std::string numbered(const char* what, int err) {
  return std::string(what) + " (error " + std::to_string(err) + ")";
}

double seconds_since(int64_t t0) { return static_cast<double>(steady_now_ns() - t0) / 1e9; }

struct ReadBack {
  uint64_t errors = 0;
  int error = 0;  // errno of the failed read nearest the start, 0 when none
  double seconds = 0;
};

// Reads the file back with one read in flight per buffer: each buffer has a
// thread that reads its next block and checks it, so while one block is being
// checked the device already works on the others. Blocks are handed out in
// file order, so the reads in flight are neighbours. The caller's thread
// takes the first buffer; when no helper thread can start it reads alone.
ReadBack read_back(const DiskFile& reader, uint64_t size, uint64_t block_bytes,
                   const std::vector<MemoryBlock>& buffers, const DiskTestEnv& env) {
  const size_t block_words = block_bytes / 8;
  std::atomic<uint64_t> next{0};
  std::atomic<uint64_t> errors{0};
  std::atomic<bool> failed{false};
  std::mutex failure_mutex;
  uint64_t failed_offset = UINT64_MAX;
  int failed_errno = 0;
  auto reader_loop = [&](uint64_t* words) {
    while (!failed.load(std::memory_order_relaxed)) {
      const uint64_t offset = next.fetch_add(block_bytes);
      if (offset >= size) return;
      int err = env.read_errno ? env.read_errno(offset) : 0;
      if (err == 0) err = reader.read_at(words, block_bytes, offset);
      if (err != 0) {
        std::lock_guard<std::mutex> lock(failure_mutex);
        if (offset < failed_offset) {
          failed_offset = offset;
          failed_errno = err;
        }
        failed = true;
        return;
      }
      if (env.after_read) env.after_read(offset, words, block_words);
      errors.fetch_add(count_disk_mismatches(words, block_words, offset / 8), std::memory_order_relaxed);
    }
  };

  const int64_t t0 = steady_now_ns();
  std::vector<std::thread> helpers;
  for (size_t i = 1; i < buffers.size(); ++i) {
    try {
      helpers.emplace_back(reader_loop, buffers[i].words());
    } catch (const std::system_error&) {
      break;
    }
  }
  reader_loop(buffers[0].words());
  for (std::thread& t : helpers) t.join();
  return ReadBack{errors.load(), failed_errno, seconds_since(t0)};
}

}  // namespace

uint64_t disk_test_bytes(double max_gb) {
  if (!(max_gb > 0)) return uint64_t{2} << 30;
  uint64_t size = static_cast<uint64_t>(clamp_to_ll(std::trunc(max_gb * 1073741824.0), 0, INT64_MAX, 0));
  size -= size % kDiskBlockBytes;
  return std::max(size, kDiskBlockBytes);
}

std::string disk_test_file_name(const std::string& path, long long unix_seconds) {
  return path + "/orvel-disk-test-" + std::to_string(unix_seconds) + ".tmp";
}

void test_disk(const std::string& path, const std::string& label, double max_gb,
               const DiskTestEnv& env) {
  const LineSink sink = env.sink ? env.sink : stdout_line_sink();
  const long long now = env.unix_time ? env.unix_time() : static_cast<long long>(std::time(nullptr));
  const std::string name = disk_test_file_name(path, now);
  uint64_t size = disk_test_bytes(max_gb);

  std::string error;
  uint64_t errors = 0;
  double write_gbps = 0, read_gbps = 0, iops_4k = 0, lat_ms = 0;

  const uint64_t read_block_bytes = env.read_block_bytes;
  const int reads_in_flight = std::max(1, env.reads_in_flight);
  AlignedBuffer pattern = aligned_buffer(kDiskBlockBytes);
  AlignedBuffer page = aligned_buffer(kPageBytes);
  // Read buffers are mapped memory: page-aligned as unbuffered reads need,
  // faulted in before the clock starts, and on huge pages where the system
  // gives them, so that one read reaches the device as a few large requests
  // instead of being split at every 4 KiB page.
  std::vector<MemoryBlock> read_buffers;
  bool buffers_ok = pattern && page;
  for (int i = 0; i < reads_in_flight && buffers_ok; ++i) {
    buffers_ok = read_buffers.emplace_back(read_block_bytes).words() != nullptr;
  }
  DiskFile file;
  bool run = true;
  if (!buffers_ok) {
    error = "out of memory";
    run = false;
  } else if (const int err = file.create_exclusive(name); err != 0) {
    error = numbered("cannot create test file", err);
    run = false;
  } else {
    // The name goes at once: a worker killed mid-test leaves no file behind.
    // The open descriptor keeps the data until the test ends.
    remove_name_of(file, name);
    if (file.in_memory_fs()) {
      // A tmpfs accepts everything and measures RAM, not a disk.
      error = numbered("cannot create test file", EOPNOTSUPP);
      run = false;
    }
  }

  if (run) {
    std::optional<uint64_t> free_space;
    if (env.free_bytes) {
      free_space = env.free_bytes();
    } else if (uint64_t f = 0; file.free_bytes(&f) == 0) {
      free_space = f;
    }
    if (free_space) {
      uint64_t room = *free_space > kFreeSpaceMargin ? *free_space - kFreeSpaceMargin : 0;
      room -= room % kDiskBlockBytes;
      size = std::min(size, room);
      if (size == 0) {
        error = numbered("write failed", ENOSPC);
        run = false;
      }
    }
  }

  if (run) {
    // Write phase: through the cache, flushed inside the timed interval.
    // Writeback of each block starts as soon as it is written, so the device
    // is busy while the next block's pattern is generated.
    const int64_t t0 = steady_now_ns();
    for (uint64_t offset = 0; offset < size && error.empty(); offset += kDiskBlockBytes) {
      fill_disk_words(pattern.get(), kBlockWords, offset / 8);
      int err = env.write_errno ? env.write_errno(offset) : 0;
      if (err == 0) err = file.write_all(pattern.get(), kDiskBlockBytes);
      if (err != 0) {
        error = numbered("write failed", err);
      } else {
        file.start_writeback(offset, kDiskBlockBytes);
      }
      if ((offset & ((uint64_t{1} << 30) - 1)) == 0) {
        JsonWriter w;
        w.begin_object().kv("ev", "disk_tick").kv("phase", "write").kv("mb", offset >> 20).end();
        sink(w.str());
      }
    }
    // fsync is the only report of data lost in writeback.
    if (const int err = file.sync(); err != 0 && error.empty()) error = numbered("write failed", err);
    write_gbps = static_cast<double>(size) / std::max(1e-6, seconds_since(t0)) / 1e9;

    DiskFile reader;
    bool direct = false;
    if (file.reopen_for_reading(reader, &direct, !env.refuse_direct) != 0) {
      error = "cannot reopen test file";
    } else if (!direct) {
      reader.drop_cache();  // the data is synced: clean pages can go, reads reach the device
    }
    file.close();

    if (error.empty()) {
      // From here on the data is checked: a test cut off before this line
      // has checked nothing.
      JsonWriter w;
      w.begin_object().kv("ev", "disk_tick").kv("phase", "read").kv("mb", 0).end();
      sink(w.str());
      const ReadBack back = read_back(reader, size, read_block_bytes, read_buffers, env);
      errors = back.errors;
      if (back.error != 0) error = numbered("read failed", back.error);
      read_gbps = static_cast<double>(size) / std::max(1e-6, back.seconds) / 1e9;
    }

    if (error.empty()) {
      const uint64_t pages = size / kPageBytes;
      const int64_t q0 = steady_now_ns();
      uint64_t n = 0;
      while (seconds_since(q0) < env.random_read_seconds) {
        const uint64_t pos = (mix64(n + kGolden) % pages) * kPageBytes;
        if (reader.read_at(page.get(), kPageBytes, pos) != 0) break;
        ++n;
      }
      const double t = seconds_since(q0);
      iops_4k = static_cast<double>(n) / std::max(1e-6, t);
      lat_ms = n ? t * 1000.0 / static_cast<double>(n) : 0.0;
    }
  }
  file.close();

  JsonWriter w;
  w.begin_object().kv("ev", "result").kv("kind", "disk").kv("path", path).kv("label", label);
  w.kv("tested_mb", size >> 20).kv("errors", static_cast<unsigned long long>(errors));
  w.kv("write_gbps", write_gbps).kv("read_gbps", read_gbps).kv("iops_4k", iops_4k);
  w.kv("lat_ms", lat_ms).kv("error", error).end();
  sink(w.str());
}

}  // namespace orvel::tester
