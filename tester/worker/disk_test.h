// The disk test: writes a temporary file with a known pattern through the page
// cache (flushed inside the timed interval), reads it back bypassing the cache
// and verifies it, then times random 4 KiB reads at queue depth 1. One result
// line. Runs on the caller's thread; the read-back keeps several reads in
// flight on helper threads, each checking what it read.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "tester/worker/line_sink.h"

namespace orvel::tester {

inline constexpr uint64_t kDiskBlockBytes = uint64_t{16} << 20;
// The read-back's block and the number of reads kept in flight, chosen by
// measurement (bench/run_cpu_ram_disk.sh): 4 MiB is the largest request many
// devices take in one piece, and four of them keep the device busy while
// blocks are checked; smaller blocks were slower, larger ones or more of them
// no faster. The block divides kDiskBlockBytes, so it divides every test size.
inline constexpr uint64_t kDiskReadBlockBytes = uint64_t{4} << 20;
inline constexpr int kDiskReadsInFlight = 4;

// `max_gb` GiB rounded down to 16 MiB (at least 16 MiB) when positive, else 2 GiB.
uint64_t disk_test_bytes(double max_gb);

// "<path>/orvel-disk-test-<unix seconds>.tmp"
std::string disk_test_file_name(const std::string& path, long long unix_seconds);

// What the test uses from its surroundings; the defaults are the real ones.
struct DiskTestEnv {
  LineSink sink;                          // empty: standard output
  double random_read_seconds = 4;
  std::function<long long()> unix_time;   // empty: the wall clock
  // A non-zero errno makes the write of the block at `offset` fail with it.
  std::function<int(uint64_t offset)> write_errno;
  // A non-zero errno makes the read-back of the block at `offset` fail with it.
  std::function<int(uint64_t offset)> read_errno;
  // Sees (and may change) every block read back before it is verified; called
  // from several threads at once, each with its own block.
  std::function<void(uint64_t offset, uint64_t* words, size_t count)> after_read;
  // Empty: the file system's free space.
  std::function<std::optional<uint64_t>()> free_bytes;
  bool refuse_direct = false;  // as if the file system refused O_DIRECT
  // For measuring other shapes of the read-back; the block must be a multiple
  // of 4 KiB that divides kDiskBlockBytes.
  uint64_t read_block_bytes = kDiskReadBlockBytes;
  int reads_in_flight = kDiskReadsInFlight;
};

void test_disk(const std::string& path, const std::string& label, double max_gb,
               const DiskTestEnv& env = {});

}  // namespace orvel::tester
