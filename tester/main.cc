#include <cstring>
#include <string>
#include <vector>

#include "tester/tester_app.h"
#include "tester/worker/worker_args.h"

int main(int argc, char** argv) {
  // The worker mode initialises nothing of the tester.
  if (argc > 1 && std::strcmp(argv[1], "--worker") == 0) return orvel::tester::worker_main(argc - 2, argv + 2);
  return orvel::tester::tester_main(std::vector<std::string>(argv + 1, argv + argc));
}
