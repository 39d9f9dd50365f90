// The worker's line protocol: one compact JSON object per line on standard
// output, "ev" first, flushed line by line. Only the main thread writes.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace orvel {
struct JsonWriter;
}  // namespace orvel

namespace orvel::tester {


// The text, one LF, flush.
void emit_line(std::string_view text);
// {"ev":"error","msg":msg}
void emit_error(const std::string& msg);
// {"ev":"crash","kind":kind,"target":target,"msg":msg}, then exit code 3 at once.
[[noreturn]] void emit_crash(const std::string& kind, int target, const std::string& msg);
// {"ev":"end"}, then exit code 0 at once (no clean-up of GPU resources).
[[noreturn]] void emit_end();
// "bad":{"<sm>":count,...} in ascending SM order, into an open object.
void write_sm_counts(JsonWriter& w, const std::map<int, unsigned long long>& counts);

}  // namespace orvel::tester
