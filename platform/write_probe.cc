#include "platform/write_probe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace orvel {

namespace {

int open_retrying(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

bool folder_accepts_new_file(const std::string& folder) {
  if (folder.empty()) return false;
  int fd = open_retrying(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
    return true;
  }
  // Only a file system without unnamed files earns the named fallback; a
  // refusal (EACCES, EROFS, ENOTDIR, ENOENT ...) is the answer.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return false;
  std::string path = folder + "/orvel-write-probe.tmp";
  fd = open_retrying(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    // Someone else's file of that name proves nothing either way.
    return errno == EEXIST && ::access(folder.c_str(), W_OK) == 0;
  }
  ::close(fd);
  ::unlink(path.c_str());
  return true;
}

}  // namespace orvel
