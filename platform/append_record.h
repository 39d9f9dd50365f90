// Appending one record to a shared line file (results and incident files that
// the tester and the agent both write).
#pragma once

#include <string_view>

namespace orvel {

// Appends `record` and a LF to the file at `path` (created with mode 0644 when
// missing) in a single write, so that records of concurrent writers never
// interleave. When the file does not end with a LF (an earlier writer was cut
// off mid-line) a LF goes first, so the torn line cannot swallow this record.
// False when the file cannot be opened, is not a regular file (a FIFO, a
// device, a link: nothing is written there), or the write fails or is short.
bool append_record_line(const char* path, std::string_view record);

}  // namespace orvel
