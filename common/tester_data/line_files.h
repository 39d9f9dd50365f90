// Bounded readers of the line files in the tester's data folder (run files,
// cores.jsonl, results.jsonl). Whatever a name there leads to, a reader
// never waits (a FIFO), never reads a device and never holds more than its
// bounds; a file it cannot read gives what was read before the failure, and
// nothing is thrown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace orvel {

// The file's first line without its LF, cut at max_bytes when it is longer;
// "" when the file cannot be read.
std::string read_first_line(const std::string& path, size_t max_bytes);

// What last_lines_where looks at.
struct LineScan {
  size_t limit = 1;  // lines returned at most
  // A longer line is skipped without being held whole.
  size_t max_line_bytes = 1 << 20;
  // Only this many bytes at the end of the file are read.
  uint64_t max_scan_bytes = UINT64_MAX;
};

// The last scan.limit lines of the file that `keep` accepts, in file order,
// read from the end of the file (so only about what is returned is read).
// The last line counts also without its LF. A file that cannot be read
// gives none.
std::vector<std::string> last_lines_where(const std::string& path, const LineScan& scan,
                                          const std::function<bool(std::string_view)>& keep);

}  // namespace orvel
