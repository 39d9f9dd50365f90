// orvel-gpu's entry point outside the worker mode: its options, the terminal
// mode, and where a quit signal goes (the terminal mode's run or the web app).
#pragma once

#include <string>
#include <vector>

namespace orvel::tester {

struct TesterOptions {
  std::string run;  // plan for the terminal mode; empty: the web app
  int port = 7880;
  std::string bind = "127.0.0.1";
  std::string data;  // data folder; empty: tester_data_dir()
  int device = 0;
  double stop_temp = 87;
  bool no_browser = false;
};

enum class OptionsOutcome {
  kRun,        // options read; run the chosen mode
  kVersion,    // print the version line, exit 0
  kHelp,       // print the usage, exit 0
  kBadOption,  // print the usage, exit 2
};

// Reads the words after the program name, left to right, each compared
// exactly with the option names. A value option takes the next word whatever
// it is ("" when none is left; numbers then read 0). The first word that is
// not an option ends the reading and decides the outcome.
OptionsOutcome parse_tester_options(const std::vector<std::string>& words, TesterOptions& options);

// The banner, an empty line and the four lines of options.
std::string tester_usage_text();

// Creates `path` and every missing parent, prefix by prefix at each '/';
// every failure is ignored (later file operations report their own).
void create_data_folder(const std::string& path);

// The terminal mode: runs the plan named by options.run and returns the
// exit code (0 pass, 1 fail or stopped, 2 refused).
int run_terminal_mode(const TesterOptions& options, const std::string& data_dir);

// The web app mode (WebApp), which a quit signal ends; returns the exit code.
int run_web_mode(const TesterOptions& options, const std::string& data_dir);

// The quit signal's action: asks the web app to quit, and in the terminal mode
// stops the run as the page's Stop does (its summary is still printed) with
// one line on standard error. A repeated signal ends the process at once
// with 128 + signal, after the Runner has ended its work (Runner::end_at_once:
// nothing more written, the workers killed), whenever it comes: one that
// comes before the program's own end has begun wins over it
// (settle_quit_signals), and one that comes later ends a program stuck on
// its way out (a Runner waiting for its monitor in a hung NVML call).
void on_quit_signal(int signal_number, int count);

// Everything main does after the worker hand-over; returns the exit code.
int tester_main(const std::vector<std::string>& words);

}  // namespace orvel::tester
