#include "platform/exit_now.h"

#include <cstdio>
#include <unistd.h>

void exit_now(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(code);
}
