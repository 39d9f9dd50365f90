// Ends the process at once: standard output is flushed, then _exit. No static
// destructors or atexit handlers run (a worker may hold a broken GPU context).
#pragma once

namespace orvel {

[[noreturn]] void exit_now(int code);

}  // namespace orvel
