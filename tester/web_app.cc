/*
 * run_web_app only prints a message on standard error and returns exit code 2.
 */
#include "tester/web_app.h"

#include <cstdio>

int run_web_app(const TesterOptions&, const std::string&) {
  std::fputs("orvel-gpu: the web app is not available in this build; use --run PLAN\n", stderr);
  return 2;
}
