// Where a worker test writes its protocol lines: emit_line in the worker, a
// collector in tests. Called from the test's controlling thread only.
#pragma once

#include <functional>
#include <string_view>

namespace orvel::tester {

using LineSink = std::function<void(std::string_view line)>;

// emit_line: the text, a newline, a flush of standard output.
LineSink stdout_line_sink();

}  // namespace orvel::tester
