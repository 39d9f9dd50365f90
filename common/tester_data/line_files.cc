#include "common/tester_data/line_files.h"

#include <algorithm>

#include "platform/small_file.h"

namespace orvel {

namespace {

constexpr size_t kReadBlock = 64 * 1024;

}  // namespace

std::string read_first_line(const std::string& path, size_t max_bytes) {
  std::string line;
  ReadOnlyFile f;
  if (!f.open(path)) return line;
  std::string block(kReadBlock, '\0');
  while (line.size() < max_bytes) {
    long long n = f.read_at(line.size(), block.data(), std::min(block.size(), max_bytes - line.size()));
    if (n <= 0) break;
    const size_t got = static_cast<size_t>(n);
    const size_t lf = std::string_view(block.data(), got).find('\n');
    line.append(block.data(), lf == std::string_view::npos ? got : lf);
    if (lf != std::string_view::npos) break;
  }
  return line;
}

std::vector<std::string> last_lines_where(const std::string& path, const LineScan& scan,
                                          const std::function<bool(std::string_view)>& keep) {
  std::vector<std::string> newest_first;
  ReadOnlyFile f;
  if (scan.limit == 0 || !f.open(path)) return newest_first;
  uint64_t pos = f.size();
  const uint64_t stop_at = pos > scan.max_scan_bytes ? pos - scan.max_scan_bytes : 0;

  auto take = [&](std::string_view line) {
    if (keep(line)) newest_first.emplace_back(line);
  };
  // `carry` is the start of the region read so far up to its first LF: the
  // end of a line whose beginning lies in bytes not read yet.
  std::string carry;
  bool dropping = false;  // carry grew past the bound: skip that line
  bool whole = true;      // every byte down to stop_at was read
  std::string block(kReadBlock, '\0');
  while (pos > stop_at && newest_first.size() < scan.limit) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(pos - stop_at, kReadBlock));
    pos -= n;
    long long got = f.read_at(pos, block.data(), n);
    if (got != static_cast<long long>(n)) {
      whole = false;
      break;
    }
    std::string buf = block.substr(0, n) + carry;
    size_t end = buf.size();
    for (;;) {
      size_t lf = end == 0 ? std::string::npos : buf.rfind('\n', end - 1);
      if (lf == std::string::npos) break;
      if (dropping) {
        dropping = false;
      } else if (end > lf + 1) {
        take(std::string_view(buf).substr(lf + 1, end - lf - 1));
        if (newest_first.size() >= scan.limit) break;
      }
      end = lf;
    }
    carry.assign(buf, 0, end);
    if (carry.size() > scan.max_line_bytes) {
      carry.clear();
      dropping = true;
    }
  }
  // The file's first line, when it was reached whole.
  if (whole && pos == 0 && !dropping && !carry.empty() && newest_first.size() < scan.limit) take(carry);
  return std::vector<std::string>(newest_first.rbegin(), newest_first.rend());
}

}  // namespace orvel
