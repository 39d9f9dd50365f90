/*
 * Move-only owner of one descriptor for the disk test. A file is created exclusively, written with
 * write_all while start_writeback pushes it out, synced, and its cache dropped. It is then
 * reopened through /proc/self/fd for reading, unbuffered when allowed, and finally unlinked by
 * remove_name_of only while the name still leads to it. Each failure comes back as an errno value.
 */
#include "platform/disk_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

namespace orvel {

namespace {
constexpr long kTmpfsMagic = 0x01021994;
constexpr long kRamfsMagic = static_cast<long>(0x858458F6);
}  // namespace

DiskFile& DiskFile::operator=(DiskFile&& other) noexcept {
  // Moving onto itself does nothing. Otherwise the held descriptor is closed first, and the source
  // is left at -1 so its destructor closes nothing.
  if (this != &other) {
    close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

void DiskFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

int DiskFile::create_exclusive(const std::string& name) {
  // Any descriptor held before is closed even when this open then fails.
  close();
  fd_ = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  return fd_ >= 0 ? 0 : errno;
}

int DiskFile::reopen_for_reading(DiskFile& reader, bool* direct, bool allow_direct) const {
  reader.close();
  // Opening /proc/self/fd/N opens the file itself, not its name. That gives a separate descriptor
  // with its own flags, and it works after the name is removed.
  const std::string self = "/proc/self/fd/" + std::to_string(fd_);
  if (allow_direct) {
    reader.fd_ = ::open(self.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
    if (reader.fd_ >= 0) {
      *direct = true;
      return 0;
    }
    // Only EINVAL is taken to mean that O_DIRECT is refused; any other error is returned.
    if (errno != EINVAL) return errno;
  }
  // The file system refuses unbuffered reads: read through the cache, whose
  // pages of this file the caller has dropped.
  reader.fd_ = ::open(self.c_str(), O_RDONLY | O_CLOEXEC);
  *direct = false;
  return reader.fd_ >= 0 ? 0 : errno;
}

int DiskFile::write_all(const void* data, size_t bytes) {
  const char* p = static_cast<const char*>(data);
  while (bytes > 0) {
    const ssize_t n = ::write(fd_, p, bytes);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A write of 0 bytes makes no progress; returning ENOSPC keeps the loop from spinning.
    if (n == 0) return ENOSPC;
    p += n;
    bytes -= static_cast<size_t>(n);
  }
  return 0;
}

int DiskFile::read_at(void* data, size_t bytes, uint64_t offset) const {
  char* p = static_cast<char*>(data);
  while (bytes > 0) {
    // pread leaves the shared file offset alone, which is what lets several threads read at once.
    const ssize_t n = ::pread(fd_, p, bytes, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A 0 from pread before all bytes have arrived means the file ended early.
    if (n == 0) return EIO;
    p += n;
    bytes -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return 0;
}

int DiskFile::sync() { return ::fsync(fd_) == 0 ? 0 : errno; }

void DiskFile::start_writeback(uint64_t offset, uint64_t bytes) {
  // A failure here is no loss: the final fsync writes and reports everything.
  ::sync_file_range(fd_, static_cast<off_t>(offset), static_cast<off_t>(bytes), SYNC_FILE_RANGE_WRITE);
}

void DiskFile::drop_cache() { ::posix_fadvise(fd_, 0, 0, POSIX_FADV_DONTNEED); }

int DiskFile::free_bytes(uint64_t* bytes) const {
  struct statvfs st;
  if (::fstatvfs(fd_, &st) != 0) return errno;
  *bytes = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
  return 0;
}

bool DiskFile::in_memory_fs() const {
  struct statfs st;
  // When fstatfs fails, the file counts as not in memory.
  if (::fstatfs(fd_, &st) != 0) return false;
  return static_cast<long>(st.f_type) == kTmpfsMagic || static_cast<long>(st.f_type) == kRamfsMagic;
}

int remove_name_of(const DiskFile& file, const std::string& name) {
  struct stat mine, there;
  if (::fstat(file.fd_, &mine) != 0) return errno;
  if (::lstat(name.c_str(), &there) != 0) return errno;
  // lstat does not follow a link, so a link or another file now at the name differs in device or
  // inode and gives ESTALE.
  if (mine.st_dev != there.st_dev || mine.st_ino != there.st_ino) return ESTALE;
  return ::unlink(name.c_str()) == 0 ? 0 : errno;
}

}  // namespace orvel
