// A build step: writes the page's list of the stress kinds whose clean run
// proves every SM, as a JavaScript array literal, from the worker's
// registry, so that the page and the worker cannot disagree.
//   orvel_page_stress_kinds <output file>
#include <cstdio>
#include <fstream>
#include <string>

#include "tester/worker/worker_tests.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: orvel_page_stress_kinds <output file>\n", stderr);
    return 2;
  }
  std::string text = "[";
  for (const orvel::tester::WorkerTest& t : orvel::tester::worker_tests()) {
    if (!t.proves_all_sms) continue;
    if (text.size() > 1) text += ", ";
    text += '\'';
    text += t.name;
    text += '\'';
  }
  text += "]\n";
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    std::fprintf(stderr, "orvel_page_stress_kinds: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
