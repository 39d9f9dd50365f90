// Reading the small text files of /proc and /sys, and their links and
// folders. These files report a size of 0 and some drivers never finish a
// read (broken hwmon drivers answer EAGAIN for ever), so each file gets one
// bounded, non-blocking read pass and nothing is retried.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace orvel {

// Reads at most max_bytes of the file at `path` into *out. False (and *out
// empty) when the file cannot be opened, is not a regular file (a FIFO or a
// device is never read), or a read fails before any byte arrived.
bool read_small_file(const std::string& path, std::string* out, size_t max_bytes = 64 * 1024);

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

// The names in a folder, without "." and "..", sorted. Empty when the folder
// cannot be read.
std::vector<std::string> list_folder(const std::string& path);

// True when `path` exists (any kind, links followed).
bool path_exists(const std::string& path);

}  // namespace orvel
