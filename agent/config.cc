#include "agent/config.h"

#include "agent/agent_version.h"
#include "agent/core/agent_files.h"
#include "agent/sampling/sample_loop.h"
#include "common/base/num_parse.h"
#include "common/base/text.h"
#include "common/folders.h"

namespace orvel::agent {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The integer at the start of the value as the standard string-to-int
// conversion reads it ("8080abc" is 8080, "0x10" is 0). False when no digit
// starts it or it leaves int32.
bool read_leading_int32(std::string_view text, int32_t* out) {
  const std::optional<int32_t> v = parse_strtol_int32_prefix(text);
  if (!v) return false;
  *out = *v;
  return true;
}

// The number at the start of the value as the standard string-to-double
// conversion reads it ("0.75 lei" is 0.75, "0x10" is 16). There is no
// infinity or NaN: every one of these settings feeds the wall power and the
// costs, which would otherwise print as null for the whole run.
bool read_leading_double(std::string_view text, double* out) {
  const std::optional<double> v = parse_strtod_finite_prefix(text);
  if (!v) return false;
  *out = *v;
  return true;
}

// One key = value pair; false when it is refused (the field keeps its value).
bool apply_pair(const std::string& key, const std::string& value, Config* c) {
  if (key == "name") c->name = value;
  else if (key == "bind") c->bind = value;
  else if (key == "currency") c->currency = value;
  else if (key == "web_dir") c->web_dir = value;
  else if (key == "state_dir") c->state_dir = value;
  else if (key == "allow_host") c->allow_host.push_back(value);
  else if (key == "port") {
    int32_t port = 0;
    if (!read_leading_int32(value, &port) || port < 0 || port > 65535) return false;
    c->port = port;
  } else if (key == "interval_ms") {
    int32_t ms = 0;
    if (!read_leading_int32(value, &ms)) return false;
    c->interval_ms = ms < kMinIntervalMs ? kMinIntervalMs : ms;
  } else if (key == "base_watts") {
    return read_leading_double(value, &c->base_watts);
  } else if (key == "price_kwh") {
    return read_leading_double(value, &c->price_kwh);
  } else if (key == "psu_eff") {
    // The wall power divides by it.
    double eff = 0;
    if (!read_leading_double(value, &eff) || eff <= 0) return false;
    c->psu_eff = eff;
  } else if (key == "peer") {
    size_t bar = value.find('|');
    if (bar == std::string::npos) return true;  // ignored without a warning
    Peer peer{trim(std::string_view(value).substr(0, bar)), trim(std::string_view(value).substr(bar + 1))};
    if (peer.url.compare(0, 4, "http") != 0) peer.url = "http://" + peer.url;
    c->peers.push_back(std::move(peer));
  } else {
    return c->guard.set(key, value);
  }
  return true;
}

}  // namespace

std::string default_config_path() { return config_dir() + "/Orvel/orvel.conf"; }

std::string default_state_dir() { return local_data_dir() + "/Orvel/state"; }

std::vector<std::string> apply_config_text(std::string_view text, const std::string& path, Config* config) {
  std::vector<std::string> warnings;
  for (const std::string& raw : split_lines(text)) {
    std::string_view line = raw;
    // Editors that save a mark sometimes leave one inside a file pasted
    // together from others, so every line loses it.
    if (line.substr(0, kByteOrderMark.size()) == kByteOrderMark) line.remove_prefix(kByteOrderMark.size());
    std::string trimmed = trim(line);
    if (trimmed.empty() || trimmed[0] == '#') continue;
    size_t eq = trimmed.find('=');
    if (eq == std::string::npos) continue;
    std::string key = trim(std::string_view(trimmed).substr(0, eq));
    std::string value = trim(std::string_view(trimmed).substr(eq + 1));
    if (!apply_pair(key, value, config))
      warnings.push_back("orveld: " + path + ": ignor '" + key + " = " + value + "'\n");
  }
  return warnings;
}

std::vector<std::string> apply_config_file(const std::string& path, Config* config) {
  std::string text;
  read_agent_file(path, kMaxConfigFileBytes, &text);
  return apply_config_text(text, path, config);
}

EarlyArgs scan_early_args(const std::vector<std::string>& args, std::string default_path) {
  EarlyArgs early;
  early.config_path = std::move(default_path);
  for (size_t i = 0; i < args.size(); ++i) {
    bool consumed_path = false;
    if (args[i] == "--config" && i + 1 < args.size()) {
      early.config_path = args[++i];
      consumed_path = true;
    }
    const std::string& word = args[i];
    if (word == "--version") {
      early.version = true;
    } else if (word == "--help" || word == "-h") {
      early.help = true;
    } else if (consumed_path || word == "--config" || word == "--once") {
      // a known word, or the configuration path
    } else if (word == "--port" || word == "--name" || word == "--web-dir" || word == "--bind") {
      ++i;  // its value, whatever it looks like
    } else if (word.size() > 1 && word[0] == '-' && early.unknown_option.empty()) {
      early.unknown_option = word;
    }
  }
  return early;
}

std::string agent_usage_text(const std::string& config_path) {
  std::string out = std::string(kAgentProductLine) + "\n\n";
  out += "  orveld [--port N] [--bind ADDR] [--name NAME] [--web-dir DIR] [--config FILE]\n";
  out += "  orveld --once        print one metrics report and end\n";
  out += "  orveld --version     print the version and end\n";
  out += "  orveld --help, -h    print this text and end\n\n";
  out += "  --port N        listening port (default 7878; 0 = a free port)\n";
  out += "  --bind ADDR     listening address (default 127.0.0.1)\n";
  out += "  --name NAME     the name shown in the report (default: the computer's name)\n";
  out += "  --web-dir DIR   serve the dashboard page from DIR/index.html\n";
  out += "  --config FILE   read the settings from FILE\n\n";
  out += "Configuration file: " + config_path + "\n";
  return out;
}

bool apply_command_line(const std::vector<std::string>& args, Config* config) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--once") return true;
    bool has_value = i + 1 < args.size();
    if (!has_value) continue;
    if (a == "--port") config->port = parse_int(args[++i].c_str());
    else if (a == "--name") config->name = args[++i];
    else if (a == "--web-dir") config->web_dir = args[++i];
    else if (a == "--bind") config->bind = args[++i];
    else if (a == "--config") ++i;
  }
  return false;
}

}  // namespace orvel::agent
