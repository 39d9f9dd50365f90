// orveld's settings: built-in defaults, then the configuration file
// (orvel.conf), then the command line. Built once at start-up and read
// without a lock by every thread afterwards; nothing changes it once the
// threads run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "agent/alerts/guard_config.h"
#include "agent/peers/peers.h"

namespace orvel::agent {

struct Config {
  std::string name;                     // "" = the computer's name
  std::string bind = "127.0.0.1";       // resolved as an IPv4 name or literal
  std::vector<std::string> allow_host;  // extra names the Host check accepts
  int32_t port = 7878;                  // 0 = a free port
  int32_t interval_ms = 1000;           // never below kMinIntervalMs
  double base_watts = 25;
  double psu_eff = 0.9;
  double price_kwh = 1.3;
  std::string currency = "lei";
  std::string web_dir;    // "" = the built-in dashboard
  std::string state_dir;  // "" = default_state_dir() (the once mode keeps it empty)
  GuardConfig guard;      // every other key of the file (limits.conf is applied by the entry point)
  std::vector<Peer> peers;  // `peer = name | url` lines in file order
};

// $XDG_CONFIG_HOME/Orvel/orvel.conf, with the usual fallbacks.
std::string default_config_path();
// $XDG_DATA_HOME/Orvel/state, with the usual fallbacks.
std::string default_state_dir();

// Applies the text of a configuration file read from `path` (the path only
// names the file in warnings). Returns one warning line per refused
// key = value line, "orveld: <path>: ignor '<key> = <value>'\n", in file
// order; the caller prints them.
std::vector<std::string> apply_config_text(std::string_view text, const std::string& path, Config* config);

// Reads and applies the file at `path`; a file that cannot be read counts as
// empty, without a warning.
std::vector<std::string> apply_config_file(const std::string& path, Config* config);

// The first look at the command line: which configuration file, whether
// --version or --help (-h) stands anywhere (then nothing else is done), and
// the first word that looks like an option but names none (the agent then
// prints its usage and ends with 2 instead of starting). Words that are not
// options, and the value that follows an option taking one, are not judged.
struct EarlyArgs {
  std::string config_path;
  bool version = false;
  bool help = false;
  std::string unknown_option;  // "" when every option is known
};
// "--config X" consumes X, which is then itself looked at, so
// "--config --version" still asks for the version.
EarlyArgs scan_early_args(const std::vector<std::string>& args, std::string default_path);

// The usage: how to start the agent, its options and which configuration file
// it reads (`config_path`).
std::string agent_usage_text(const std::string& config_path);

// The second look: --port, --name, --web-dir and --bind override the file.
// Stops at "--once" and returns true (what follows it is not applied); false
// when there is none. An option without its value is ignored.
bool apply_command_line(const std::vector<std::string>& args, Config* config);

}  // namespace orvel::agent
