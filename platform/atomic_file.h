// Whole-file replacement for the small state files that are rewritten after
// every change (alert list, saved limits, energy total): a reader, a crash or
// a full disk leaves either the old content or the new, never a mix.
#pragma once

#include <string>
#include <string_view>

namespace orvel {

// Writes `text` to a temporary file of its own beside `path` (created new,
// never through a link or into a FIFO that stands there; mode `mode`),
// checks every write, flushes it to the disk, renames it over `path` and
// flushes the folder entry. Nothing here waits on another process, and
// writers of one path at once each rename a whole file. On any failure the
// temporary file is removed and `path` keeps its old content.
// Returns "" on success, else what failed, on which file and why
// ("rename /x/alerts.jsonl: Permission denied").
std::string write_file_atomically(const std::string& path, std::string_view text, unsigned mode = 0600);

// Removes the file at `path`; a file that is already gone is no error.
// Returns "" on success, else the error text.
std::string remove_file(const std::string& path);

}  // namespace orvel
