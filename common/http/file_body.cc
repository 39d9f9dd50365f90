/*
 * Wraps an opened ReadOnlyFile as an HttpBodySource whose size is fixed when open_file_body
 * accepts the file. Each read is clamped to that size, and a one-byte probe makes an unreadable
 * file fail before any answer starts.
 */
#include "common/http/file_body.h"

#include <algorithm>

#include "platform/small_file.h"

namespace orvel {

namespace {

class FileBody : public HttpBodySource {
 public:
  explicit FileBody(ReadOnlyFile file) : file_(std::move(file)) {}
  uint64_t size() const override { return file_.size(); }
  long long read(uint64_t offset, char* buf, size_t n) override {
    if (offset >= file_.size()) return 0;
    // A file that grew since it was opened is sent at its size then.
    return file_.read_at(offset, buf, static_cast<size_t>(std::min<uint64_t>(n, file_.size() - offset)));
  }

 private:
  ReadOnlyFile file_;
};

}  // namespace

std::shared_ptr<HttpBodySource> open_file_body(const std::string& path, uint64_t max_bytes) {
  ReadOnlyFile file;
  if (!file.open(path) || file.size() > max_bytes) return nullptr;
  char probe[1];
  // An empty file needs no probe and is accepted.
  if (file.size() > 0 && file.read_at(0, probe, sizeof probe) != 1) return nullptr;
  return std::make_shared<FileBody>(std::move(file));
}

}  // namespace orvel
