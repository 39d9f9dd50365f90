/*
 * Both paths end through _exit; only exit_now flushes stdout and stderr first.
 */
#include "platform/exit_now.h"

#include <cstdio>
#include <unistd.h>

namespace orvel {

void exit_now(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(code);
}

void exit_at_once(int code) { _exit(code); }

}  // namespace orvel
