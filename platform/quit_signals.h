// Ctrl+C and termination requests for the tester. On this platform a signal
// lands on an arbitrary thread and interrupts whatever system call it is in
// there; instead, SIGINT and SIGTERM are blocked in every thread and one
// dedicated thread receives them.
#pragma once

namespace orvel {

// Blocks SIGINT and SIGTERM in the calling thread, so call it before any
// other thread exists (threads inherit the mask), then starts a detached
// thread that waits for them and calls on_signal(signal number, how many of
// them arrived so far, this one included) for each, for the rest of the
// process's life. The callback runs on that thread, not in a signal handler,
// one call at a time. False when the thread could not be started (the
// signals then stay blocked).
bool start_quit_signal_thread(void (*on_signal)(int signal_number, int count));

// For the thread about to end the program on its own: a quit signal that
// has arrived and whose callback has not run yet gets it now, on this
// thread (a callback that ends the process does not return here); one
// whose callback is running is waited for. So a signal that came before
// the program's own end began is handled before it. Signals that come
// later still get their callbacks on the signal thread, whatever the
// program is doing by then (a repeated signal may end a program stuck on
// its way out). Call only after start_quit_signal_thread; without that
// thread it does nothing.
void settle_quit_signals();

}  // namespace orvel
