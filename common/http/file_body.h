// A regular file as the streamed body of an answer (a run file sent as a
// report), read in pieces while it is sent instead of whole into memory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/http/http_message.h"

namespace orvel {

// The file at `path` as a body of the size it has now. Null when the file
// cannot be opened, is not a regular file (a FIFO, a device, a folder, also
// through a link), is larger than max_bytes, or its first bytes cannot be
// read (a failing disk then gets an error answer rather than a cut one).
std::shared_ptr<HttpBodySource> open_file_body(const std::string& path, uint64_t max_bytes);

}  // namespace orvel
