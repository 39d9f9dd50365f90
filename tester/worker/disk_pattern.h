// The disk test's file content: word w (from the start of the file) holds
// mix64(w + kGolden).
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvel::tester {

void fill_disk_words(uint64_t* words, size_t count, uint64_t first_word);
// The number of words that differ from the content at their position.
uint64_t count_disk_mismatches(const uint64_t* words, size_t count, uint64_t first_word);

}  // namespace orvel::tester
