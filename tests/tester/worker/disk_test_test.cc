#include "tester/worker/disk_test.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include "common/base/text.h"
#include "tests/support/line_capture.h"
#include "tests/support/test_support.h"

namespace orvel::tester {

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;

// A folder next to the build: the system's temporary folder may be a tmpfs,
// which the test refuses.
class DiskDir {
 public:
  DiskDir() {
    std::string tmpl = std::string(ORVEL_BINARY_DIR) + "/disk-test-XXXXXX";
    path_ = mkdtemp(tmpl.data()) ? tmpl : "";
  }
  ~DiskDir() {
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, ec);
    fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::vector<std::string> entries() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(path_)) out.push_back(e.path().filename());
    return out;
  }

 private:
  std::string path_;
};

struct DiskRun : LineCapture {
  DiskTestEnv env() {
    DiskTestEnv e;
    e.sink = sink();
    e.random_read_seconds = 0.2;
    return e;
  }
  const std::string& result() const { return lines.back(); }
};



}  // namespace

TEST(DiskSizing, SizesAndName) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(disk_test_bytes(0), 2048 * kMiB);
  EXPECT_EQ(disk_test_bytes(-1), 2048 * kMiB);
  EXPECT_EQ(disk_test_bytes(nan), 2048 * kMiB);
  EXPECT_EQ(disk_test_bytes(0.01), 16 * kMiB);
  EXPECT_EQ(disk_test_bytes(1.5), 1536 * kMiB);
  EXPECT_EQ(disk_test_bytes(0.05), 48 * kMiB);  // 51.2 MiB rounds down
  EXPECT_EQ(disk_test_bytes(1e30) % (16 * kMiB), 0u);
  EXPECT_EQ(disk_test_file_name("/data/x", 1700000000), "/data/x/orvel-disk-test-1700000000.tmp");
}

TEST(DiskTest, CleanRunLeavesNothing) {
  for (bool refuse_direct : {false, true}) {
    DiskDir dir;
    DiskRun run;
    DiskTestEnv env = run.env();
    env.refuse_direct = refuse_direct;
    // The read tick is out before the first block is read back.
    std::atomic<size_t> lines_at_first_read{SIZE_MAX};
    env.after_read = [&](uint64_t, uint64_t*, size_t) {
      size_t none = SIZE_MAX;
      lines_at_first_read.compare_exchange_strong(none, run.lines.size());
    };
    test_disk(dir.path(), "Disc C", 0.03, env);  // 16 MiB
    ASSERT_EQ(run.lines.size(), 3u);
    EXPECT_EQ(run.lines[0], R"({"ev":"disk_tick","phase":"write","mb":0})");
    EXPECT_EQ(run.lines[1], R"({"ev":"disk_tick","phase":"read","mb":0})");
    EXPECT_EQ(lines_at_first_read.load(), 2u);
    const std::string& r = run.result();
    EXPECT_EQ(r.find(R"({"ev":"result","kind":"disk","path":")" + dir.path() +
                     R"(","label":"Disc C","tested_mb":16,"errors":0,"write_gbps":)"),
              0u)
        << r;
    EXPECT_NE(r.find(R"(,"error":""})"), std::string::npos) << r;
    EXPECT_GT(number_after(r, "write_gbps"), 0);
    EXPECT_GT(number_after(r, "read_gbps"), 0);
    EXPECT_GT(number_after(r, "iops_4k"), 0);
    EXPECT_TRUE(dir.entries().empty());
  }
}

// Bytes changed at the start, inside and at the end of the file are each
// found once, whatever the shape of the read-back: one read at a time, the
// default, or many small reads in flight.
TEST(DiskTest, ChangedBytesAreFound) {
  struct Shape {
    uint64_t block_bytes;
    int in_flight;
  };
  const Shape shapes[] = {{kDiskReadBlockBytes, kDiskReadsInFlight}, {16 * kMiB, 1}, {64 << 10, 5}};
  const uint64_t size = 48 * kMiB;
  const uint64_t changed[] = {0, 20 * kMiB + 4093, size - 1};  // byte offsets
  for (const Shape& shape : shapes) {
    DiskDir dir;
    DiskRun run;
    DiskTestEnv env = run.env();
    env.read_block_bytes = shape.block_bytes;
    env.reads_in_flight = shape.in_flight;
    env.random_read_seconds = 0;  // no random reads: n = 0 gives latency 0
    std::atomic<uint64_t> bytes_seen{0};
    env.after_read = [&](uint64_t offset, uint64_t* words, size_t count) {
      bytes_seen += count * 8;
      for (uint64_t at : changed) {
        if (at >= offset && at < offset + count * 8) reinterpret_cast<unsigned char*>(words)[at - offset] ^= 0x10;
      }
    };
    test_disk(dir.path(), "", 0.05, env);
    const std::string& r = run.result();
    EXPECT_EQ(number_after(r, "errors"), 3) << shape.block_bytes << " " << r;
    EXPECT_EQ(bytes_seen.load(), size);
    EXPECT_GT(number_after(r, "read_gbps"), 0);
    EXPECT_NE(r.find(R"("iops_4k":0,"lat_ms":0,"error":""})"), std::string::npos) << r;
  }
}

// A byte changed in the file itself, after the test wrote it and before it
// reads it back, is read from the device and found.
TEST(DiskTest, ByteChangedInTheFileIsFound) {
  DiskDir dir;
  DiskRun run;
  DiskTestEnv env = run.env();
  const uint64_t size = 48 * kMiB;
  const uint64_t at = 20 * kMiB + 4093;
  bool changed = false;
  // The last block's write is the moment: the earlier blocks are in the file.
  env.write_errno = [&](uint64_t offset) {
    if (offset != size - kDiskBlockBytes) return 0;
    // The test file has no name any more; its descriptor still leads to it.
    for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      const std::string target = fs::read_symlink(fd.path(), ec).string();
      if (ec || target.rfind(dir.path() + "/orvel-disk-test-", 0) != 0) continue;
      const int rw = open(fd.path().c_str(), O_RDWR | O_CLOEXEC);
      unsigned char byte = 0;
      changed = rw >= 0 && pread(rw, &byte, 1, at) == 1 && (byte ^= 0x40, pwrite(rw, &byte, 1, at) == 1) &&
                fsync(rw) == 0;
      if (rw >= 0) close(rw);
    }
    return 0;
  };
  test_disk(dir.path(), "L", 0.05, env);
  ASSERT_TRUE(changed);
  EXPECT_NE(run.result().find(R"("tested_mb":48,"errors":1,)"), std::string::npos) << run.result();
  EXPECT_NE(run.result().find(R"("error":""})"), std::string::npos) << run.result();
}

// A failing read ends the read-back with the failure nearest the start of the
// file, however many reads were in flight; no random reads follow.
TEST(DiskTest, FailingReadEndsTheReadBack) {
  for (int in_flight : {1, 4}) {
    DiskDir dir;
    DiskRun run;
    DiskTestEnv env = run.env();
    env.read_block_bytes = kMiB;
    env.reads_in_flight = in_flight;
    env.read_errno = [](uint64_t offset) {
      return offset == 9 * kMiB ? EIO : offset > 9 * kMiB ? ENXIO : 0;
    };
    test_disk(dir.path(), "L", 0.05, env);
    const std::string& r = run.result();
    EXPECT_GT(number_after(r, "read_gbps"), 0);
    EXPECT_NE(r.find(R"x("iops_4k":0,"lat_ms":0,"error":"read failed (error 5)"})x"), std::string::npos)
        << in_flight << " " << r;
    EXPECT_TRUE(dir.entries().empty());
  }
}

TEST(DiskTest, FailingWriteSkipsTheReads) {
  DiskDir dir;
  DiskRun run;
  DiskTestEnv env = run.env();
  env.write_errno = [](uint64_t offset) { return offset == 16 * kMiB ? EFBIG : 0; };
  test_disk(dir.path(), "L", 0.05, env);  // 48 MiB: the second block fails
  ASSERT_EQ(run.lines.size(), 2u);        // nothing was read back: no read tick
  const std::string& r = run.result();
  EXPECT_GT(number_after(r, "write_gbps"), 0);
  EXPECT_NE(r.find(R"("tested_mb":48,"errors":0,)"), std::string::npos) << r;
  EXPECT_NE(r.find(R"x("read_gbps":0,"iops_4k":0,"lat_ms":0,"error":"write failed (error 27)"})x"),
            std::string::npos)
      << r;
  EXPECT_TRUE(dir.entries().empty());
}

TEST(DiskTest, CappedByFreeSpace) {
  struct Case {
    uint64_t free_bytes;
    const char* want;
  };
  const Case cases[] = {
      {(uint64_t{1} << 30) + 40 * kMiB, R"("tested_mb":32,"errors":0,)"},
      {(uint64_t{1} << 30) + 15 * kMiB,
       R"x("tested_mb":0,"errors":0,"write_gbps":0,"read_gbps":0,"iops_4k":0,"lat_ms":0,"error":"write failed (error 28)"})x"},
  };
  for (const Case& c : cases) {
    DiskDir dir;
    DiskRun run;
    DiskTestEnv env = run.env();
    env.free_bytes = [&] { return std::optional<uint64_t>(c.free_bytes); };
    test_disk(dir.path(), "L", 4, env);
    EXPECT_NE(run.result().find(c.want), std::string::npos) << run.result();
    EXPECT_TRUE(dir.entries().empty());
  }
}

TEST(DiskTest, MissingFolder) {
  DiskDir dir;
  DiskRun run;
  const std::string missing = dir.path() + "/no/such";
  test_disk(missing, "D:", 0.01, run.env());
  ASSERT_EQ(run.lines.size(), 1u);
  EXPECT_EQ(run.result(), R"({"ev":"result","kind":"disk","path":")" + missing +
                              R"(","label":"D:","tested_mb":16,"errors":0,"write_gbps":0,)"
                              R"("read_gbps":0,"iops_4k":0,"lat_ms":0,)"
                              R"x("error":"cannot create test file (error 2)"})x");
}

// Root ignores folder permissions, so the run happens as an unprivileged user
// in a child process.
TEST(DiskTest, UnwritableFolder) {
  DiskDir dir;
  const std::string ro = dir.path() + "/ro";
  ASSERT_EQ(mkdir(ro.c_str(), 0555), 0);
  chmod(dir.path().c_str(), 0755);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    DiskTestEnv env;
    env.sink = [&](std::string_view l) {
      std::string s(l);
      s += '\n';
      if (write(fds[1], s.data(), s.size()) < 0) _exit(4);
    };
    test_disk(ro, "L", 0.01, env);
    _exit(0);
  }
  close(fds[1]);
  std::string out;
  char buf[512];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_NE(out.find(R"x("error":"cannot create test file (error 13)"})x"), std::string::npos) << out;
}

// The file name is predictable; whatever someone put there is neither
// followed, nor overwritten, nor deleted.
TEST(DiskTest, ForeignThingAtTheFileNameIsLeftAlone) {
  enum Kind { kLinkToFile, kDanglingLink, kRegularFile };
  for (Kind kind : {kLinkToFile, kDanglingLink, kRegularFile}) {
    DiskDir dir;
    const std::string victim = dir.path() + "/victim";
    const std::string name = disk_test_file_name(dir.path(), 1234);
    if (kind == kLinkToFile) {
      write_file(victim, "keep me");
      ASSERT_EQ(symlink(victim.c_str(), name.c_str()), 0);
    } else if (kind == kDanglingLink) {
      ASSERT_EQ(symlink(victim.c_str(), name.c_str()), 0);
    } else {
      write_file(name, "someone's file");
    }
    DiskRun run;
    DiskTestEnv env = run.env();
    env.unix_time = [] { return 1234LL; };
    test_disk(dir.path(), "L", 0.01, env);
    EXPECT_NE(run.result().find(R"x("error":"cannot create test file (error 17)"})x"), std::string::npos)
        << run.result();
    struct stat st;
    ASSERT_EQ(lstat(name.c_str(), &st), 0) << kind;
    if (kind == kLinkToFile) {
      EXPECT_EQ(read_test_file(victim), "keep me");
    } else if (kind == kDanglingLink) {
      EXPECT_FALSE(fs::exists(victim));
    } else {
      EXPECT_EQ(read_test_file(name), "someone's file");
    }
  }
}

// A tmpfs takes O_DIRECT and would report the speed of RAM as a disk's.
TEST(DiskTest, MemoryFileSystemIsRefused) {
  struct statfs st;
  if (statfs("/dev/shm", &st) != 0 || st.f_type != 0x01021994) GTEST_SKIP() << "no tmpfs at /dev/shm";
  DiskRun run;
  DiskTestEnv env = run.env();
  env.unix_time = [] { return 987654321LL; };
  test_disk("/dev/shm", "L", 0.01, env);
  EXPECT_NE(run.result().find(R"x("write_gbps":0,"read_gbps":0,"iops_4k":0,"lat_ms":0,"error":"cannot create test file (error 95)"})x"),
            std::string::npos)
      << run.result();
  EXPECT_FALSE(fs::exists(disk_test_file_name("/dev/shm", 987654321LL)));
}

}  // namespace orvel::tester
