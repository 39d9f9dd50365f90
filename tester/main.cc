#include <cstdio>
#include <cstring>

#include "tester/worker/worker_args.h"

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--worker") == 0) {
    return worker_main(argc - 2, argv + 2);
  }
  std::fputs("orvel-gpu: only the --worker mode is available in this build\n", stderr);
  return 2;
}
