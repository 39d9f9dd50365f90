// A stand-in for `orvel-gpu --worker`, driven by a scenario file, for tests
// of the runner's supervision.
//
// Environment:
//   ORVEL_FAKE_SCENARIO  the scenario file (required)
//   ORVEL_FAKE_LOG       a file that gets one line per start: the arguments
//                        joined by single spaces
//
// The scenario is a list of sections. A section starts with
//   @ <test> <from>
// where <test> is the value of --test ("--info" for an info request) and
// <from> is "*" (any), "-" (started without --from) or the number given with
// --from. The first section that matches is played, line by line:
//   line <text>    print text ("$FROM" becomes the --from value, 0 without)
//   raw <text>     the same, kept for readability of non-JSON output
//   blank          print an empty line
//   repeat <n> <text>  print text n times
//   sleep <ms>     pause
//   hang           pause for ever
//   flood-blank    print empty lines for ever, every 10 ms
//   exit <code>    end with that code
//   signal <n>     die by that signal
// Without a matching section the fake prints an error line and exits 2;
// at the end of a section it exits 0.
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

void say(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  std::string test;
  std::string from;  // "" when not given
  std::string joined;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (i > 1) joined += ' ';
    joined += a;
    if (a == "--info") test = "--info";
    if (a == "--test" && i + 1 < argc) test = argv[i + 1];
    if (a == "--from" && i + 1 < argc) from = argv[i + 1];
  }
  if (const char* log = std::getenv("ORVEL_FAKE_LOG")) {
    std::ofstream out(log, std::ios::app);
    out << joined << '\n';
  }
  const char* scenario_path = std::getenv("ORVEL_FAKE_SCENARIO");
  std::ifstream in(scenario_path ? scenario_path : "");
  std::vector<std::string> body;
  bool in_match = false, found = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("@ ", 0) == 0) {
      if (found) break;
      std::string rest = line.substr(2);
      size_t sp = rest.find(' ');
      std::string t = rest.substr(0, sp);
      std::string f = sp == std::string::npos ? "*" : rest.substr(sp + 1);
      in_match = t == test && (f == "*" || (f == "-" && from.empty()) || f == from);
      found = in_match;
      continue;
    }
    if (in_match) body.push_back(line);
  }
  if (!found) {
    say("{\"ev\":\"error\",\"msg\":\"fake worker: no scenario for " + test + "\"}");
    return 2;
  }
  const std::string from_value = from.empty() ? "0" : from;
  for (const std::string& line : body) {
    const size_t sp = line.find(' ');
    const std::string word = line.substr(0, sp);
    const std::string arg = sp == std::string::npos ? "" : line.substr(sp + 1);
    if (word == "line" || word == "raw") {
      say(replace_all(arg, "$FROM", from_value));
    } else if (word == "blank") {
      say("");
    } else if (word == "repeat") {
      const size_t sp2 = arg.find(' ');
      const int n = std::atoi(arg.substr(0, sp2).c_str());
      for (int i = 0; i < n; ++i) say(replace_all(arg.substr(sp2 + 1), "$FROM", from_value));
    } else if (word == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(arg.c_str())));
    } else if (word == "hang") {
      for (;;) pause();
    } else if (word == "flood-blank") {
      for (;;) {
        say("");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    } else if (word == "exit") {
      return std::atoi(arg.c_str());
    } else if (word == "signal") {
      std::signal(std::atoi(arg.c_str()), SIG_DFL);
      std::raise(std::atoi(arg.c_str()));
    }
  }
  return 0;
}
