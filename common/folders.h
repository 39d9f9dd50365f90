// Where the programs keep their files on Linux.
//   local data   $XDG_DATA_HOME, else $HOME/.local/share, else "."
//   config       $XDG_CONFIG_HOME, else $HOME/.config, else "."
// None of these creates a folder.
#pragma once

#include <string>

namespace orvel {

std::string local_data_dir();
std::string config_dir();

// The tester's data folder: local_data_dir() + "/OrvelGPU".
std::string tester_data_dir();

}  // namespace orvel
