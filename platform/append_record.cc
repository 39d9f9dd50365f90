#include "platform/append_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/unique_fd.h"

namespace orvel {

bool append_record_line(const char* path, std::string_view record) {
  // Only a regular file takes records: a FIFO or device at the name would
  // take them away unseen or block the writer, so the open never waits and
  // anything else is a lost record.
  UniqueFd fd(::open(path, O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW, 0644));
  if (!fd) return false;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  std::string buf;
  buf.reserve(record.size() + 2);
  if (st.st_size > 0) {
    char last = '\n';
    if (::pread(fd.get(), &last, 1, st.st_size - 1) == 1 && last != '\n') buf += '\n';
  }
  buf.append(record);
  buf += '\n';
  ssize_t n;
  do {
    n = ::write(fd.get(), buf.data(), buf.size());
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(buf.size());
}

}  // namespace orvel
