#include "platform/atomic_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/fd_io.h"
#include "platform/unique_fd.h"

namespace orvel {
namespace {

std::string failure(const char* what, const std::string& path, int error) {
  return std::string(what) + " " + path + ": " + std::strerror(error);
}

std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

std::string write_file_atomically(const std::string& path, std::string_view text, unsigned mode) {
  // A name of its own, created here (never an existing file, FIFO or link
  // that stands at some fixed name), in the folder of `path` so that the
  // rename stays on one file system.
  std::string tmp = path + ".tmp.XXXXXX";
  UniqueFd fd(::mkostemp(tmp.data(), O_CLOEXEC));
  if (!fd) return failure("open", path + ".tmp", errno);

  std::string error;
  if (mode != 0600 && ::fchmod(fd.get(), static_cast<mode_t>(mode)) != 0) {
    error = failure("chmod", tmp, errno);
  } else if (int e = write_all(fd.get(), text); e != 0) {
    error = failure("write", tmp, e);
  } else if (::fsync(fd.get()) != 0) {
    error = failure("fsync", tmp, errno);
  } else if (::close(fd.release()) != 0) {
    // Some file systems report a lost write only at close.
    error = failure("close", tmp, errno);
  } else if (::rename(tmp.c_str(), path.c_str()) != 0) {
    error = failure("rename", path, errno);
  }
  if (!error.empty()) {
    fd.reset();
    ::unlink(tmp.c_str());
    return error;
  }
  // The rename is durable only once the folder entry is on the disk. The new
  // content is in place already, so a failure here is not reported.
  UniqueFd folder(::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder) ::fsync(folder.get());
  return "";
}

std::string remove_file(const std::string& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return "";
  return failure("unlink", path, errno);
}

}  // namespace orvel
