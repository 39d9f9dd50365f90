/*
 * Gathers facts about the host and about this process: kernel identity, system units, file system
 * space, interface addresses, and its own CPU time and resident memory. No function reports an
 * error. Each falls back to an empty, zero or default value, so callers always get something to
 * record.
 */
#include "platform/host_facts.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/num_parse.h"
#include "common/base/text.h"
#include "platform/small_file.h"

namespace orvel {

KernelIdentity kernel_identity() {
  KernelIdentity id;
  struct utsname u {};
  // If uname fails, every field keeps its default.
  if (::uname(&u) != 0) return id;
  id.sysname = u.sysname;
  id.release = u.release;
  id.version = u.version;
  id.machine = u.machine;
  return id;
}

long clock_ticks_per_second() {
  long v = ::sysconf(_SC_CLK_TCK);
  // When sysconf fails, 100 ticks per second and a 4096-byte page are assumed below.
  return v > 0 ? v : 100;
}

long page_size_bytes() {
  long v = ::sysconf(_SC_PAGESIZE);
  return v > 0 ? v : 4096;
}

FsSpace fs_space(const std::string& mount_point) {
  FsSpace s;
  struct statvfs v {};
  if (::statvfs(mount_point.c_str(), &v) != 0) return s;
  // f_frsize is the unit of the block counts; f_bsize stands in when it is 0. For example, 1000
  // blocks of 4096 give 4,096,000 bytes.
  const uint64_t unit = v.f_frsize ? v.f_frsize : v.f_bsize;
  s.ok = true;
  s.total_bytes = static_cast<uint64_t>(v.f_blocks) * unit;
  s.free_bytes = static_cast<uint64_t>(v.f_bfree) * unit;
  // Free bytes include blocks reserved for root; available bytes count only what unprivileged
  // writers may use.
  s.avail_bytes = static_cast<uint64_t>(v.f_bavail) * unit;
  return s;
}

std::vector<Ipv4Address> ipv4_addresses() {
  std::vector<Ipv4Address> out;
  struct ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (struct ifaddrs* a = list; a; a = a->ifa_next) {
    // Entries without an address, not IPv4, or without a name are skipped. An interface with
    // several addresses yields several entries.
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !a->ifa_name) continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const struct sockaddr_in*>(a->ifa_addr);
    if (!::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) continue;
    out.push_back({a->ifa_name, text});
  }
  ::freeifaddrs(list);
  return out;
}

double self_cpu_seconds() {
  struct rusage ru {};
  if (::getrusage(RUSAGE_SELF, &ru) != 0) return 0;
  // User and system times are added, with seconds and microseconds summed separately. For example,
  // 1 s 600000 µs plus 2 s 700000 µs gives 4.3 s.
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

uint64_t self_rss_bytes() {
  // statm's second field: resident pages. One line of seven numbers.
  constexpr size_t kMaxStatmBytes = 256;
  std::string text;
  if (!read_single_record("/proc/self/statm", &text, kMaxStatmBytes)) return 0;
  const std::vector<std::string_view> fields = split_words(text);
  // The first field must also parse as a number, so text that is not statm's numbers is rejected.
  // Resident pages times the page size give bytes, for example 2500 × 4096 = 10,240,000, and any
  // failure gives 0.
  if (fields.size() < 2 || !parse_u64(fields[0])) return 0;
  const std::optional<uint64_t> resident = parse_u64(fields[1]);
  if (!resident) return 0;
  return *resident * static_cast<uint64_t>(page_size_bytes());
}

}  // namespace orvel
