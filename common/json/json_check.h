// A strict syntax check for one JSON object, used before outside text (a
// worker's output line, a record read back from a shared file) is inserted
// unchanged into a JSON answer: a single malformed line would otherwise make
// the whole answer unreadable. It checks, it does not build values.
#pragma once

#include <string_view>

namespace orvel {

// True when `text` is exactly one JSON object, with optional white space
// around it: strings with valid escapes and no raw control characters,
// numbers in JSON's grammar, true/false/null, nesting at most 64 deep.
bool is_json_object(std::string_view text);

}  // namespace orvel
