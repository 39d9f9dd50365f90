// Reading files that outside hands may have put in place: the small text
// files of /proc and /sys, and the data files of the tester's folder. The
// /proc and /sys files report a size of 0 and some drivers never finish a
// read (broken hwmon drivers answer EAGAIN for ever), so each file gets one
// bounded, non-blocking read pass and nothing is retried. A name in a data
// folder may lead to a FIFO (whose open would wait for a writer) or, through
// a link, to a device such as /dev/zero (never ending): only regular files
// are read, checked on the open descriptor, and every read has a bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace orvel {

// Which file a name led to when it was opened: a file replaced by a rename
// or by a new file has another identity, though its name is the same.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// A regular file open for reading. Opening never waits (a FIFO is opened
// without waiting for a writer and then refused) and refuses whatever is not
// a regular file once open (FIFOs, devices, folders, sockets), whichever
// links led there. Not thread-safe; reads at an offset do not move a cursor.
class ReadOnlyFile {
 public:
  // False when the file cannot be opened or is not a regular file.
  bool open(const std::string& path);
  bool is_open() const { return fd_.valid(); }
  // The size when it was opened (a file being appended to may have grown).
  uint64_t size() const { return size_; }
  // The device and inode of the open file.
  FileIdentity identity() const { return identity_; }
  // Reads up to `n` bytes at `offset`: the count read, 0 at the end of the
  // file, -1 on a read error.
  long long read_at(uint64_t offset, char* buf, size_t n) const;

 private:
  UniqueFd fd_;
  uint64_t size_ = 0;
  FileIdentity identity_;
};

// Reads at most max_bytes of the file at `path` into *out. False (and *out
// empty) when the file cannot be opened, is not a regular file (a FIFO or a
// device is never read), or a read fails before any byte arrived.
bool read_small_file(const std::string& path, std::string* out, size_t max_bytes = 64 * 1024);

// read_small_file's text, "" when the file cannot be read: for callers to
// whom a missing file and an empty one mean the same.
std::string read_small_text(const std::string& path, size_t max_bytes);

// What became of reading a whole file under a cap.
enum class CappedRead {
  kRead,        // *out holds the whole file
  kMissing,     // nothing at that path (or a folder on the way is missing)
  kNotRegular,  // a FIFO, device, folder or socket: never read, never waited on
  kTooLarge,    // a regular file longer than the cap
  kFailed,      // there, but it could not be opened or read
};

// The whole regular file at `path` when it holds at most max_bytes; *out is
// empty for every other outcome. Never blocks on a FIFO, never reads a
// device.
CappedRead read_capped_file(const std::string& path, size_t max_bytes, std::string* out);

// The last max_bytes of the regular file at `path` (all of it when it is
// smaller): for logs that only grow at their end, where the newest part is
// what counts. kTooLarge is never returned; *cut says whether older bytes
// were left out (then *out starts after the first line feed of the part
// read, so it never begins inside a line).
CappedRead read_file_tail(const std::string& path, size_t max_bytes, std::string* out, bool* cut);

// The first max_bytes of the regular file at `path` (all of it when it is
// not longer): for files of records written from their start, where the
// records before a cap are worth keeping. kTooLarge is never returned;
// *cut says whether later bytes were left out (then *out ends at the last
// line feed of the part read, so it never ends inside a line).
CappedRead read_file_head(const std::string& path, size_t max_bytes, std::string* out, bool* cut);

// One open, one read of at most max_bytes (4096 at most), close: for kernel
// files that hand their single record to the first read (/proc/<pid>/stat),
// where read_small_file's type check and end-of-file read would double the
// calls of a walk over every process. Opened non-blocking, so a FIFO in the
// file's place blocks neither the open nor the read. False (and *out empty)
// when the file cannot be opened or the read fails.
bool read_single_record(const std::string& path, std::string* out, size_t max_bytes = 4096);

// The text a symbolic link holds, as readlink gives it (never resolved
// against the real "/", so a relative target stays inside a fixture tree).
// "" when `path` is not a link or cannot be read.
std::string read_link_text(const std::string& path);

// `path` with every link, "." and ".." resolved against the real file system
// (realpath); "" when it does not exist or cannot be resolved.
std::string canonical_path(const std::string& path);

// The names in a folder, without "." and "..", sorted. Empty when the folder
// cannot be read.
std::vector<std::string> list_folder(const std::string& path);

// True when `path` exists (any kind, links followed).
bool path_exists(const std::string& path);

}  // namespace orvel
