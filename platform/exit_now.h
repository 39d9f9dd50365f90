// Ends the process at once: standard output is flushed, then _exit. No static
// destructors or atexit handlers run (a worker may hold a broken GPU context).
#pragma once

namespace orvel {

[[noreturn]] void exit_now(int code);

// Ends the process at once without flushing anything: for a forced quit, which
// must not wait for a stream that another thread holds (a print blocked on a
// full pipe, or a run about to write its end).
[[noreturn]] void exit_at_once(int code);

}  // namespace orvel
