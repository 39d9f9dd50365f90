#include "common/tester_data/data_files.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

#include "common/json/json_check.h"
#include "common/num_parse.h"
#include "common/text.h"
#include "platform/append_record.h"

namespace orvel {

namespace {

// A line longer than this is no record of ours; the reader drops it without
// holding it whole.
constexpr size_t kMaxRecordBytes = 1 << 20;
constexpr size_t kReadBlock = 64 * 1024;

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

}  // namespace

std::string cores_file_path(const std::string& data_dir) { return data_dir + "/" + kCoresFile; }
std::string results_file_path(const std::string& data_dir) { return data_dir + "/" + kResultsFile; }
std::string smmap_file_path(const std::string& data_dir) { return data_dir + "/" + kSmMapFile; }

bool is_core_device_class(std::string_view dev) {
  return dev == "gpu" || dev == "cpu" || dev == "ram" || dev == "disk";
}

bool append_jsonl_record(const std::string& path, std::string_view record) {
  return append_record_line(path.c_str(), record);
}

std::string cores_reset_path(const std::string& data_dir, const std::string& dev) {
  if (dev.empty() || dev == "gpu") return data_dir + "/cores-reset.txt";
  return data_dir + "/cores-reset-" + dev + ".txt";
}

double read_reset_time(const std::string& data_dir, const std::string& dev) {
  double t = parse_double(read_whole_file(cores_reset_path(data_dir, dev)).c_str());
  // "nan" and "inf" read as numbers but have no JSON form.
  return std::isfinite(t) ? t : 0;
}

bool write_reset_time(const std::string& data_dir, const std::string& dev, double seconds) {
  const std::string path = cores_reset_path(data_dir, dev);
  const std::string tmp = path + ".tmp";
  char text[64];
  int len = std::snprintf(text, sizeof text, "%.3f\n", seconds);
  {
    File f(std::fopen(tmp.c_str(), "wbe"), std::fclose);
    if (!f) return false;
    bool ok = std::fwrite(text, 1, static_cast<size_t>(len), f.get()) == static_cast<size_t>(len);
    ok = std::fflush(f.get()) == 0 && ok;
    if (!ok) {
      f.reset();
      std::error_code ec;
      std::filesystem::remove(tmp, ec);
      return false;
    }
  }
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
  if (ec) std::filesystem::remove(tmp, ec);
  return !ec;
}

std::vector<std::string> last_json_object_lines(const std::string& path, size_t limit) {
  std::vector<std::string> newest_first;
  File f(std::fopen(path.c_str(), "rbe"), std::fclose);
  if (!f || limit == 0 || fseeko(f.get(), 0, SEEK_END) != 0) return newest_first;
  off_t pos = ftello(f.get());
  if (pos < 0) return newest_first;

  auto take = [&](std::string_view line) {
    if (is_json_object(line)) newest_first.emplace_back(line);
  };
  // `carry` is the start of the region read so far up to its first LF: the
  // end of a line whose beginning lies in bytes not read yet.
  std::string carry;
  bool dropping = false;  // carry grew past the bound: skip that line
  std::string block(kReadBlock, '\0');
  while (pos > 0 && newest_first.size() < limit) {
    size_t n = static_cast<size_t>(std::min<off_t>(pos, static_cast<off_t>(kReadBlock)));
    pos -= static_cast<off_t>(n);
    if (fseeko(f.get(), pos, SEEK_SET) != 0 || std::fread(block.data(), 1, n, f.get()) != n) break;
    std::string buf = block.substr(0, n) + carry;
    size_t end = buf.size();
    for (;;) {
      size_t lf = end == 0 ? std::string::npos : buf.rfind('\n', end - 1);
      if (lf == std::string::npos) break;
      if (dropping) {
        dropping = false;
      } else if (end > lf + 1) {
        take(std::string_view(buf).substr(lf + 1, end - lf - 1));
        if (newest_first.size() >= limit) break;
      }
      end = lf;
    }
    carry.assign(buf, 0, end);
    if (carry.size() > kMaxRecordBytes) {
      carry.clear();
      dropping = true;
    }
  }
  if (pos == 0 && !dropping && !carry.empty() && newest_first.size() < limit) take(carry);
  return std::vector<std::string>(newest_first.rbegin(), newest_first.rend());
}

}  // namespace orvel
