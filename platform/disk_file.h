// The file operations of the disk test. Every function returns 0 or the
// errno value of the failure; descriptors are close-on-exec and owned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace orvel {

class DiskFile {
 public:
  DiskFile() = default;
  ~DiskFile() { close(); }
  DiskFile(DiskFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  DiskFile& operator=(DiskFile&& other) noexcept;
  DiskFile(const DiskFile&) = delete;
  DiskFile& operator=(const DiskFile&) = delete;

  bool is_open() const { return fd_ >= 0; }
  void close();

  // Creates `name` for writing, mode 0600. Fails with EEXIST when anything is
  // at that name already, a symbolic link included: the name is predictable
  // and the folder may be shared, so nothing there is followed, truncated or
  // ever deleted by us.
  int create_exclusive(const std::string& name);

  // Opens the same file again for reading, bypassing the page cache when the
  // file system allows it (*direct tells). Works after the name is gone.
  int reopen_for_reading(DiskFile& reader, bool* direct, bool allow_direct = true) const;

  // Writes all bytes (partial writes and EINTR retried).
  int write_all(const void* data, size_t bytes);
  // Reads exactly `bytes` at `offset`; a short file is EIO. Several threads
  // may read one file at once.
  int read_at(void* data, size_t bytes, uint64_t offset) const;
  int sync();
  // Starts writing these cached bytes to the device without waiting, so the
  // device works while the caller prepares the next block (the cache would
  // otherwise hold everything until the final sync).
  void start_writeback(uint64_t offset, uint64_t bytes);
  // Asks the kernel to drop the file's clean cached pages.
  void drop_cache();

  // Free space of the file's file system for unprivileged writers.
  int free_bytes(uint64_t* bytes) const;
  // True when the file lives in memory (tmpfs, ramfs): no disk to test.
  bool in_memory_fs() const;

 private:
  friend int remove_name_of(const DiskFile& file, const std::string& name);
  int fd_ = -1;
};

// Removes `name` when it still is this open file (same device and inode), so
// that a file someone else put at the name is never deleted. 0 or errno
// (ESTALE when the name now leads elsewhere).
int remove_name_of(const DiskFile& file, const std::string& name);

}  // namespace orvel
