/*
 * Creates a whole folder path through std::filesystem, or one level through plain mkdir.
 */
#include "platform/make_folders.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

namespace orvel {

std::string make_folders(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  return ec ? ec.message() : "";
}

// An existing folder makes mkdir fail, so false then.
bool make_folder(const std::string& path) { return ::mkdir(path.c_str(), 0777) == 0; }

}  // namespace orvel
