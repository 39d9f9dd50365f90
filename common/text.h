// Small text and file helpers shared by both programs. None reports errors.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvel {

// Splits at LF. A final LF adds no empty element; CR bytes stay; "" gives none.
std::vector<std::string> split_lines(std::string_view text);

// Removes blank, TAB, CR and LF from both ends (other white space stays).
std::string trim(std::string_view text);

// The file's bytes, read to the end (sizes of /proc and /sys files are 0).
// A file that cannot be opened reads as "".
std::string read_whole_file(const char* path);
inline std::string read_whole_file(const std::string& path) { return read_whole_file(path.c_str()); }

}  // namespace orvel
