/*
 * Reads small files and folder entries through raw descriptors. Regular files are opened
 * non-blocking and type-checked with fstat on the opened descriptor. ReadOnlyFile keeps that
 * descriptor, with size and device/inode identity taken at open, for later positioned reads. The
 * capped readers share open_for_capped_read, which sorts failures into missing, not regular or
 * failed, and read_from, which preads up to a byte limit. On top of these, read_capped_file takes
 * whole files only, read_file_tail keeps the last part and read_file_head the first, both trimmed
 * to whole lines.
 */
#include "platform/small_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "platform/unique_fd.h"

namespace orvel {

namespace {

// O_NONBLOCK: opening a FIFO does not wait for a writer (reads of a regular
// file are not affected). The type is checked on what was opened, so no
// link or rename between a check and the open can slip a device in.
UniqueFd open_regular(const std::string& path, struct stat* st) {
  // O_NOCTTY stops a terminal opened before the type check from becoming the controlling terminal.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) return fd;
  // Anything other than a regular file closes the descriptor, so the caller sees an invalid fd.
  if (::fstat(fd.get(), st) != 0 || !S_ISREG(st->st_mode)) fd.reset();
  return fd;
}

}  // namespace

bool ReadOnlyFile::open(const std::string& path) {
  struct stat st {};
  fd_ = open_regular(path, &st);
  // On failure, size and identity go back to zero and defaults, so values from an earlier open do
  // not remain. Size is as of the open; later growth is not reflected.
  size_ = fd_.valid() ? static_cast<uint64_t>(st.st_size) : 0;
  identity_ =
      fd_.valid() ? FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)} : FileIdentity{};
  return fd_.valid();
}

long long ReadOnlyFile::read_at(uint64_t offset, char* buf, size_t n) const {
  for (;;) {
    // pread uses no shared file offset, so concurrent calls on one object do not disturb each
    // other; the result is the byte count, 0 at end, or -1.
    ssize_t got = ::pread(fd_.get(), buf, n, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    return got;
  }
}

// A file longer than max_bytes is cut there and still returns true; a read error after some bytes
// keeps them and returns true.
bool read_small_file(const std::string& path, std::string* out, size_t max_bytes) {
  out->clear();
  struct stat st {};
  UniqueFd fd = open_regular(path, &st);
  if (!fd.valid()) return false;
  char buf[4096];
  while (out->size() < max_bytes) {
    // For max_bytes 10000, reads ask for 4096, 4096, then 1808.
    size_t want = std::min(sizeof buf, max_bytes - out->size());
    ssize_t n = ::read(fd.get(), buf, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return !out->empty();
    if (n == 0) break;
    out->append(buf, static_cast<size_t>(n));
  }
  return true;
}

std::string read_small_text(const std::string& path, size_t max_bytes) {
  std::string text;
  // The flag is dropped: a missing file and an empty one both give "".
  read_small_file(path, &text, max_bytes);
  return text;
}

namespace {

CappedRead open_for_capped_read(const std::string& path, UniqueFd* fd, struct stat* st) {
  *fd = UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  // ENOENT or ENOTDIR means the path or a parent is absent; every other open error is kFailed.
  if (!fd->valid()) return errno == ENOENT || errno == ENOTDIR ? CappedRead::kMissing : CappedRead::kFailed;
  if (::fstat(fd->get(), st) != 0) return CappedRead::kFailed;
  if (!S_ISREG(st->st_mode)) return CappedRead::kNotRegular;
  return CappedRead::kRead;
}

// Reads from `offset` to the end (at most max_bytes); false on a read error.
bool read_from(int fd, uint64_t offset, size_t max_bytes, std::string* out) {
  char buf[65536];
  while (out->size() < max_bytes) {
    const size_t want = std::min(sizeof buf, max_bytes - out->size());
    // Offsets count from the bytes already in out, so out must start empty.
    ssize_t n = ::pread(fd, buf, want, static_cast<off_t>(offset + out->size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    out->append(buf, static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

// All or nothing: out holds the file only on kRead and is empty on every other outcome.
CappedRead read_capped_file(const std::string& path, size_t max_bytes, std::string* out) {
  out->clear();
  UniqueFd fd;
  struct stat st {};
  CappedRead outcome = open_for_capped_read(path, &fd, &st);
  if (outcome != CappedRead::kRead) return outcome;
  // For max_bytes 1000, a 1500-byte file is kTooLarge before any read.
  if (static_cast<uint64_t>(st.st_size) > max_bytes) return CappedRead::kTooLarge;
  // One byte past the cap tells a file that grew since the fstat.
  if (!read_from(fd.get(), 0, max_bytes + 1, out)) {
    out->clear();
    return CappedRead::kFailed;
  }
  // A file of 1000 bytes at fstat that grew to 1200 gives 1001 bytes here, so kTooLarge.
  if (out->size() > max_bytes) {
    out->clear();
    return CappedRead::kTooLarge;
  }
  return CappedRead::kRead;
}

CappedRead read_file_tail(const std::string& path, size_t max_bytes, std::string* out, bool* cut) {
  out->clear();
  *cut = false;
  UniqueFd fd;
  struct stat st {};
  CappedRead outcome = open_for_capped_read(path, &fd, &st);
  if (outcome != CappedRead::kRead) return outcome;
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  // For size 5000 and max_bytes 1000, reading starts at 4000.
  const uint64_t start = size > max_bytes ? size - max_bytes : 0;
  if (!read_from(fd.get(), start, max_bytes, out)) {
    out->clear();
    return CappedRead::kFailed;
  }
  if (start > 0) {
    *cut = true;
    const size_t lf = out->find('\n');
    // The partial first line is dropped; with no newline at all, out ends up empty but the result
    // is still kRead.
    out->erase(0, lf == std::string::npos ? out->size() : lf + 1);
  }
  return CappedRead::kRead;
}

CappedRead read_file_head(const std::string& path, size_t max_bytes, std::string* out, bool* cut) {
  out->clear();
  *cut = false;
  UniqueFd fd;
  struct stat st {};
  CappedRead outcome = open_for_capped_read(path, &fd, &st);
  if (outcome != CappedRead::kRead) return outcome;
  // One byte past the cap tells a file that is longer (or grew since the
  // fstat).
  if (!read_from(fd.get(), 0, max_bytes + 1, out)) {
    out->clear();
    return CappedRead::kFailed;
  }
  if (out->size() > max_bytes) {
    *cut = true;
    // For max_bytes 100 with the last newline at index 79 of the first 100 bytes, 80 bytes are
    // kept; with no newline, none.
    out->resize(max_bytes);
    const size_t lf = out->rfind('\n');
    out->resize(lf == std::string::npos ? 0 : lf + 1);
  }
  return CappedRead::kRead;
}

// Makes a single read, retried only on EINTR, with no file type check; zero bytes gives true and
// an empty string.
bool read_single_record(const std::string& path, std::string* out, size_t max_bytes) {
  out->clear();
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) return false;
  char buf[4096];
  ssize_t n;
  do {
    // The buffer caps the read: max_bytes 10000 still reads at most 4096.
    n = ::read(fd.get(), buf, std::min(sizeof buf, max_bytes));
  } while (n < 0 && errno == EINTR);
  if (n < 0) return false;
  out->assign(buf, static_cast<size_t>(n));
  return true;
}

std::string read_link_text(const std::string& path) {
  char buf[4096];
  ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
  // readlink does not zero-terminate; a result that fills the whole buffer may be truncated, so it
  // gives "" like a failure.
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return "";
  return std::string(buf, static_cast<size_t>(n));
}

std::string canonical_path(const std::string& path) {
  // With a null buffer, realpath allocates the result with malloc, hence std::free; the path must
  // exist.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return "";
  std::string out = resolved;
  std::free(resolved);
  return out;
}

std::vector<std::string> list_folder(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(path.c_str());
  // An unreadable folder gives an empty list, just like an empty folder.
  if (!dir) return names;
  while (struct dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  ::closedir(dir);
  // readdir order depends on the file system; sorting makes it byte-wise and repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

bool path_exists(const std::string& path) {
  struct stat st {};
  // stat follows links, so a dangling link counts as missing; any stat error, permission included,
  // gives false.
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace orvel
