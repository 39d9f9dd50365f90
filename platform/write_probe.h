// Whether this process can create a file in a folder, found out by creating
// one that never becomes visible (an unnamed O_TMPFILE file), or, where the
// file system lacks that, a named file created exclusively and removed at
// once. Nothing is left behind either way, and no existing file is touched.
#pragma once

#include <string>

namespace orvel {

bool folder_accepts_new_file(const std::string& folder);

}  // namespace orvel
