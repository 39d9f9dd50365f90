// Making folders: the tester's data and run folders, the agent's state
// folder. Both are best effort for their callers, who report or carry on.
#pragma once

#include <string>

namespace orvel {

// Makes `path` and every missing folder above it (mode 0777 less the umask).
// Returns "" when the folder is there afterwards, else the system's reason
// ("Permission denied", "Not a directory").
std::string make_folders(const std::string& path);

// Makes the one folder `path` (its parent must exist). True when it was made.
bool make_folder(const std::string& path);

}  // namespace orvel
