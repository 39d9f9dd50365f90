#include "tester/worker/ram_test.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/memory_blocks.h"
#include "tester/worker/cpu_hash.h"
#include "tests/support/line_capture.h"

namespace orvel::tester {

namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;
constexpr uint64_t kGiB = uint64_t{1} << 30;

// Small blocks (256 KiB) keep the runs quick; the algorithm does not care.
constexpr size_t kSmallWords = size_t{1} << 15;
constexpr double kFourSmallBlocksGb = 4.0 * kSmallWords * 8 / kGiB;

RamTestEnv small_env(LineCapture& run, int threads) {
  RamTestEnv env;
  env.sink = run.sink();
  env.available_memory = [] { return std::optional<uint64_t>(16 * kGiB); };
  env.threads = threads;
  env.block_words = kSmallWords;
  return env;
}

}  // namespace

TEST(RamSizing, FromTheAvailableFigure) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double max_gb;
    std::optional<uint64_t> available;
    uint64_t want;
  };
  const Case cases[] = {
      {0, 16 * kGiB, 11264 * kMiB},        // 70 %, rounded down to 256 MiB
      {32, 16 * kGiB, 13056 * kMiB},       // capped at 80 %
      {0.1, 16 * kGiB, 256 * kMiB},        // rounds to 0, raised to one block
      {2, 0, 2 * kGiB},                    // no 80 % cap when nothing is available
      {0, 0, 256 * kMiB},
      {0, std::nullopt, 256 * kMiB},       // the query failed
      {1.5, std::nullopt, 1536 * kMiB},
      {-3, 16 * kGiB, 11264 * kMiB},       // not positive: automatic
      {nan, 16 * kGiB, 11264 * kMiB},
      {1e30, 16 * kGiB, 13056 * kMiB},     // huge: still capped, no overflow
      {1e30, std::nullopt, (uint64_t{INT64_MAX} / (256 * kMiB)) * 256 * kMiB},
      {0, 1000, 256 * kMiB},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ram_test_bytes(c.max_gb, c.available), c.want)
        << c.max_gb << " " << (c.available ? std::to_string(*c.available) : "none");
  }
}

TEST(RamPatterns, Words) {
  const uint64_t s = 0x123456789ABCDEF0ull;
  for (uint64_t g : {0ull, 1ull, 2ull, 33554433ull, ~0ull}) {
    EXPECT_EQ(ram_pattern_word(0, s, g), mix64((s ^ g) + kGolden));
    EXPECT_EQ(ram_pattern_word(1, s, g), ~ram_pattern_word(0, s, g));
    EXPECT_EQ(ram_pattern_word(3, s, g), ~ram_pattern_word(2, s, g));
    EXPECT_EQ(ram_pattern_word(4, s, g), g % 2 ? 0xAAAAAAAAAAAAAAAAull : 0x5555555555555555ull);
    EXPECT_EQ(ram_pattern_word(5, s, g), g * kGolden);
  }
  // (s + g) mod 64, the sum wrapping around 2^64.
  EXPECT_EQ(ram_pattern_word(2, ~0ull, 1), 1u);
  EXPECT_EQ(ram_pattern_word(2, 60, 7), uint64_t{1} << 3);
  EXPECT_EQ(ram_pattern_word(2, 0, 63), uint64_t{1} << 63);
}

TEST(RamTest, FlippedWordIsCountedWithItsSample) {
  LineCapture run;
  RamTestEnv env = small_env(run, 3);  // 4 blocks over 3 threads
  env.after_write = [](const std::vector<uint64_t*>& blocks, int pass, int pattern) {
    ASSERT_EQ(blocks.size(), 4u);
    if (pass == 1 && pattern == 4) blocks[3][2] = 0x5555555555555554ull;  // even g: 0x5555...
  };
  test_ram(1, kFourSmallBlocksGb, 1, env);
  ASSERT_EQ(run.lines.size(), 1u + 6 + 1);
  EXPECT_EQ(run.lines[0], R"({"ev":"ram_info","tested_mb":1,"available_mb":16384})");
  const auto ticks = run.of("ram_tick");
  EXPECT_NE(ticks[3].find(R"("pattern":3,"errors":0,)"), std::string::npos) << ticks[3];
  EXPECT_NE(ticks[4].find(R"("pattern":4,"errors":1,)"), std::string::npos) << ticks[4];
  const std::string& result = run.lines.back();
  EXPECT_NE(result.find(R"({"ev":"result","kind":"ram","tested_mb":1,"passes":1,"errors":1,)"),
            std::string::npos)
      << result;
  EXPECT_NE(result.find(R"x("samples":["chunk 3 word 2: expected 5555555555555555 got )x"
                        R"x(5555555555555554 (bits 0000000000000001)"]})x"),
            std::string::npos)
      << result;
}

TEST(RamTest, ManyDifferencesKeepTwentySamples) {
  LineCapture run;
  RamTestEnv env = small_env(run, 8);  // more threads than blocks
  env.after_write = [](const std::vector<uint64_t*>& blocks, int pass, int pattern) {
    if (pass != 1 || pattern != 0) return;
    for (size_t i = 0; i < 25; ++i) blocks[i % 4][i * 1000] ^= uint64_t{1} << (i % 64);
  };
  test_ram(1, kFourSmallBlocksGb, 5, env);
  const std::string& result = run.lines.back();
  EXPECT_EQ(number_after(result, "errors"), 25);
  size_t samples = 0;
  for (size_t at = result.find("\"chunk "); at != std::string::npos; at = result.find("\"chunk ", at + 1)) {
    ++samples;
  }
  EXPECT_EQ(samples, 20u);
}

// Every word of every block holds its pattern's word after the write phase,
// and a bad word is found wherever it sits, in every pattern: in the first
// chunk or deep inside a block, in the first or the last block, and at a
// block's end, also with blocks that end inside a chunk.
// Both compares (AVX-512 where the processor has it, and the portable one)
// over whole and ragged blocks: a bad word at chunk and block ends is found.
TEST(RamTest, EveryWordWrittenAndEveryBadWordFound) {
  for (const auto& [block_words, vector_compare] :
       {std::pair{kSmallWords, true}, std::pair{size_t{1003}, true}, std::pair{kSmallWords, false},
        std::pair{size_t{1003}, false}}) {
    SCOPED_TRACE(testing::Message() << block_words << " words, vector compare " << vector_compare);
    LineCapture run;
    RamTestEnv env = small_env(run, 3);
    env.block_words = block_words;
    env.vector_compare = vector_compare;
    uint64_t wrong = 0;
    std::vector<std::string> planted;
    env.after_write = [&](const std::vector<uint64_t*>& blocks, int, int p) {
      const uint64_t s = mix64(static_cast<uint32_t>(9 + p) + kGolden);
      for (size_t b = 0; b < blocks.size(); ++b) {
        for (size_t j = 0; j < block_words; ++j) wrong += blocks[b][j] != ram_pattern_word(p, s, b * block_words + j);
      }
      // Per pattern: the block and the word; 0 stands for the block's last word.
      const size_t where[6][2] = {{0, 1}, {3, 0}, {1, 600}, {2, 0}, {3, 513}, {1, 0}};
      const size_t b = where[p][0] % blocks.size();
      const size_t j = where[p][1] ? where[p][1] : block_words - 1;
      const uint64_t want = blocks[b][j];
      blocks[b][j] ^= uint64_t{1} << (p * 11);
      char text[160];
      std::snprintf(text, sizeof text, "chunk %zu word %zu: expected %016llx got %016llx (bits %016llx)", b, j,
                    static_cast<unsigned long long>(want), static_cast<unsigned long long>(blocks[b][j]),
                    static_cast<unsigned long long>(uint64_t{1} << (p * 11)));
      planted.push_back(text);
    };
    test_ram(1, 4.0 * static_cast<double>(block_words) * 8 / kGiB, 9, env);
    EXPECT_EQ(wrong, 0u) << block_words;
    const auto ticks = run.of("ram_tick");
    ASSERT_EQ(ticks.size(), 6u);
    for (size_t p = 0; p < 6; ++p) EXPECT_EQ(number_after(ticks[p], "errors"), p + 1) << ticks[p];
    const std::string& result = run.lines.back();
    for (const std::string& text : planted) EXPECT_NE(result.find(text), std::string::npos) << text;
  }
}

TEST(RamTest, PassBasesTicksAndMeans) {
  struct Case {
    uint32_t seed;
    int passes;
    std::vector<uint32_t> bases;
  };
  const Case cases[] = {{1, 3, {1, 32, 63}}, {4294967290u, 2, {4294967290u, 25}}};
  for (const Case& c : cases) {
    LineCapture run;
    RamTestEnv env = small_env(run, 2);
    std::vector<std::string> wrong;
    env.after_write = [&](const std::vector<uint64_t*>& blocks, int pass, int p) {
      const uint32_t v = c.bases[static_cast<size_t>(pass - 1)];
      const uint64_t s = mix64(static_cast<uint32_t>(v + static_cast<uint32_t>(p)) + kGolden);
      const uint64_t g = kSmallWords + 7;  // block 1, word 7
      if (blocks[1][7] != ram_pattern_word(p, s, g)) {
        wrong.push_back(std::to_string(pass) + "/" + std::to_string(p));
      }
    };
    test_ram(c.passes, kFourSmallBlocksGb, c.seed, env);
    EXPECT_TRUE(wrong.empty()) << wrong.size();
    const auto ticks = run.of("ram_tick");
    ASSERT_EQ(ticks.size(), 6u * c.passes);
    double write_sum = 0, read_sum = 0;
    for (size_t i = 0; i < ticks.size(); ++i) {
      EXPECT_EQ(ticks[i].find(R"({"ev":"ram_tick","pass":)" + std::to_string(i / 6 + 1) +
                              R"(,"pattern":)" + std::to_string(i % 6) + R"(,"errors":0,)"),
                0u)
          << ticks[i];
      write_sum += number_after(ticks[i], "write_gbps");
      read_sum += number_after(ticks[i], "read_gbps");
    }
    const std::string& result = run.lines.back();
    EXPECT_EQ(number_after(result, "passes"), c.passes);
    // The tick figures are printed with two decimals.
    EXPECT_NEAR(number_after(result, "write_gbps"), write_sum / ticks.size(), 0.011);
    EXPECT_NEAR(number_after(result, "verify_gbps"), read_sum / ticks.size(), 0.011);
  }
}

// A test that cannot test is no pass: no block reserved, none backed, or a
// thread that cannot start (before the first pass or in one) gives an error
// line and no result, which names what failed; the ticks before it keep the
// errors they counted, and a verify phase cut short tells what its started
// threads found in one more tick before the error.
TEST(RamTest, TestThatCannotTestWritesAnErrorAndNoResult) {
  constexpr char kNoMemory[] = R"({"ev":"error","msg":"cannot reserve memory for the RAM test"})";
  constexpr char kNoThreads[] = R"({"ev":"error","msg":"cannot start the RAM test's threads"})";
  constexpr char kNoMemoryForThreads[] =
      R"({"ev":"error","msg":"not enough memory left to start the RAM test's threads"})";
  struct Case {
    const char* what;
    std::function<void(RamTestEnv&, int& thread_starts)> setup;
    size_t ticks;
    const char* error;
    const char* cut_tick = nullptr;  // the tick of a verify phase cut short
  } cases[] = {
      {"no block reserved", [](RamTestEnv& env, int&) { env.refuse_block = [](size_t) { return true; }; }, 0,
       kNoMemory},
      {"no block backed", [](RamTestEnv& env, int&) { env.make_ready = [](size_t, void*, size_t) { return false; }; },
       0, kNoMemory},
      {"no thread at all", [](RamTestEnv& env, int&) { env.refuse_thread = [] { return true; }; }, 0, kNoThreads},
      // The blocks took all the memory the system gave: the threads found none left.
      {"no thread after the memory ran out",
       [](RamTestEnv& env, int&) {
         env.refuse_block = [](size_t b) { return b >= 2; };
         env.refuse_thread = [] { return true; };
       },
       0, kNoMemoryForThreads},
      {"a thread of a pass after the memory ran out",
       [](RamTestEnv& env, int& starts) {
         env.refuse_block = [](size_t b) { return b >= 2; };
         env.refuse_thread = [&starts] { return ++starts == 4 * 2 + 1; };
       },
       0, kNoMemoryForThreads},
      // 4 threads back the blocks, 4 write pattern 0, 4 verify it; the second
      // thread of pattern 1's write phase cannot start.
      {"a thread of the second pattern",
       [](RamTestEnv& env, int& starts) { env.refuse_thread = [&starts] { return ++starts == 4 * 3 + 2; }; }, 1,
       kNoThreads},
      // The second thread of pattern 0's verify phase cannot start; the first,
      // which checks block 0, found its error.
      {"a thread of a verify phase",
       [](RamTestEnv& env, int& starts) { env.refuse_thread = [&starts] { return ++starts == 4 * 2 + 2; }; }, 1,
       kNoThreads, R"({"ev":"ram_tick","pass":1,"pattern":0,"errors":1})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LineCapture run;
    RamTestEnv env = small_env(run, 4);
    int thread_starts = 0;
    c.setup(env, thread_starts);
    env.after_write = [](const std::vector<uint64_t*>& blocks, int, int pattern) {
      if (pattern == 0) blocks[0][5] ^= 1;
    };
    test_ram(1, kFourSmallBlocksGb, 1, env);
    EXPECT_TRUE(run.of("result").empty());
    const auto ticks = run.of("ram_tick");
    ASSERT_EQ(ticks.size(), c.ticks);
    if (!ticks.empty()) {
      EXPECT_EQ(number_after(ticks[0], "errors"), 1);
    }
    if (c.cut_tick) {
      EXPECT_EQ(ticks.back(), c.cut_tick);
    }
    EXPECT_EQ(run.last(), c.error);
  }
}

// A block that cannot be mapped, or whose pages cannot be backed, ends the
// list: the test runs on the blocks before it, also when the blocks after it
// were backed by other threads.
TEST(RamTest, PartialAllocationTestsWhatItGot) {
  for (const bool at_mapping : {true, false}) {
    SCOPED_TRACE(at_mapping ? "mapping refused" : "backing failed");
    LineCapture run;
    RamTestEnv env = small_env(run, 4);
    if (at_mapping) {
      env.refuse_block = [](size_t index) { return index == 2; };
    } else {
      env.make_ready = [](size_t index, void* block, size_t bytes) {
        return index != 2 && make_memory_ready(block, bytes);
      };
    }
    size_t seen = 0;
    env.after_write = [&](const std::vector<uint64_t*>& blocks, int, int pattern) {
      seen = blocks.size();
      if (pattern == 5) blocks[1][kSmallWords - 1] ^= 4;  // the last word of the last block
    };
    test_ram(1, kFourSmallBlocksGb, 1, env);
    EXPECT_EQ(seen, 2u);
    EXPECT_EQ(run.lines[0], R"({"ev":"ram_info","tested_mb":0,"available_mb":16384})");
    EXPECT_EQ(number_after(run.lines.back(), "errors"), 1);
  }
}

// The test's own threads back the blocks' pages, before the first pass, each
// the blocks it fills and verifies (thread t: blocks t, t + 3, ...), never the
// caller. The hook holds each call until three have come: the threads back
// their blocks at the same time, so one thread backing them all would never
// get past its first block, and three ids seen at once are three threads.
TEST(RamTest, EachThreadMakesItsOwnBlocksReady) {
  constexpr int kThreads = 3;
  constexpr size_t kBlocks = 7;
  LineCapture run;
  RamTestEnv env = small_env(run, kThreads);
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::pair<size_t, std::thread::id>> calls;
  bool held_too_long = false;
  env.make_ready = [&](size_t index, void* block, size_t bytes) {
    std::unique_lock<std::mutex> lock(mutex);
    calls.emplace_back(index, std::this_thread::get_id());
    arrived.notify_all();
    held_too_long |= !arrived.wait_for(lock, std::chrono::seconds(60), [&] { return calls.size() >= kThreads; });
    return make_memory_ready(block, bytes);
  };
  size_t ready_at_first_write = 0;
  env.after_write = [&](const std::vector<uint64_t*>&, int pass, int pattern) {
    std::lock_guard<std::mutex> lock(mutex);
    if (pass == 1 && pattern == 0) ready_at_first_write = calls.size();
  };
  test_ram(1, kBlocks * kSmallWords * 8.0 / kGiB, 1, env);
  EXPECT_FALSE(held_too_long);
  EXPECT_EQ(ready_at_first_write, kBlocks);
  ASSERT_EQ(calls.size(), kBlocks);
  std::map<size_t, std::thread::id> by_block(calls.begin(), calls.end());
  ASSERT_EQ(by_block.size(), kBlocks);  // each block once
  const std::set<std::thread::id> first_three = {by_block[0], by_block[1], by_block[2]};
  EXPECT_EQ(first_three.size(), 3u);
  EXPECT_EQ(first_three.count(std::this_thread::get_id()), 0u);
  for (size_t b = kThreads; b < kBlocks; ++b) EXPECT_EQ(by_block[b], by_block[b % kThreads]) << b;
  EXPECT_EQ(number_after(run.lines.back(), "errors"), 0);
}

}  // namespace orvel::tester
