// Replacing a whole file so that a reader, or the next start after a crash
// or power cut, sees either the old content or the new one, never a mix.
#pragma once

#include <string>
#include <string_view>

// Writes `text` to `path` + ".tmp" (created with mode 0600, truncated), checks
// every write, flushes it to the disk, renames it over `path` and flushes the
// folder. False on any failure: the temporary file is removed and the old
// file stays as it was.
bool atomic_write(const std::string& path, std::string_view text);
