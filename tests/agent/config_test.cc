/*
 * Checks how the agent's settings are built: the defaults of a fresh Config, then "key = value"
 * text applied by apply_config_text or apply_config_file, then command-line words. Each text case
 * runs on its own fresh Config. A check therefore sees only what that one line changed, and a
 * refused line must leave its field at the default and add exactly one warning. The command-line
 * tests cover two functions over the same words: scan_early_args, which finds the config path and
 * the version, help and unknown-option flags, and apply_command_line, which writes overrides until
 * "--once".
 */
#include "agent/config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace orvel::agent {
namespace {

// Path handed to apply_config_text; no file exists at it, and it only appears inside the warnings
// the text produces.
constexpr char kPath[] = "/etc/x/orvel.conf";

// Builds the one warning a refused entry produces, e.g. warning("port", "x") gives "orveld:
// /etc/x/orvel.conf: ignor 'port = x'" followed by a line feed.
std::string warning(const std::string& key, const std::string& value) {
  return std::string("orveld: ") + kPath + ": ignor '" + key + " = " + value + "'\n";
}

// These are the values the later cases fall back to when a line is refused, e.g. port 7878 and
// psu_eff 0.9.
TEST(ConfigDefaults, MatchTheDocumentedValues) {
  Config c;
  EXPECT_EQ(c.name, "");
  EXPECT_EQ(c.bind, "127.0.0.1");
  EXPECT_EQ(c.port, 7878);
  EXPECT_EQ(c.interval_ms, 1000);
  EXPECT_EQ(c.base_watts, 25);
  EXPECT_EQ(c.psu_eff, 0.9);
  EXPECT_EQ(c.price_kwh, 1.3);
  EXPECT_EQ(c.currency, "lei");
  EXPECT_TRUE(c.web_dir.empty() && c.state_dir.empty() && c.allow_host.empty() && c.peers.empty());
}

// One line each; `check` looks at the field, `warns` says whether the line is
// refused with the "ignor" warning.
struct LineCase {
  const char* line;
  // True when the line must yield exactly one warning; false means none at all, even when the
  // value is raised to a floor or only partly read.
  bool warns;
  bool (*check)(const Config&);
};

TEST(ConfigFile, KeyRules) {
  // Rules the cases show: blanks, tabs and a CR around key and value are trimmed, and only the
  // first '=' splits. Trailing junk after a number is dropped ("8080abc" gives 8080), and the
  // integer port stops at the 'x' of "0x1f90", giving 0, while the floating fields take hex.
  // interval_ms below 250 is raised to 250 without a warning. An out-of-range, non-finite or
  // underflowing value, or a psu_eff of zero or less, is refused and the default kept.
  const LineCase cases[] = {
      {"name = Birou", false, [](const Config& c) { return c.name == "Birou"; }},
      {"bind=0.0.0.0", false, [](const Config& c) { return c.bind == "0.0.0.0"; }},
      {"currency = EUR", false, [](const Config& c) { return c.currency == "EUR"; }},
      {"web_dir = /srv/w", false, [](const Config& c) { return c.web_dir == "/srv/w"; }},
      {"state_dir = /tmp/s", false, [](const Config& c) { return c.state_dir == "/tmp/s"; }},
      {"name =", false, [](const Config& c) { return c.name.empty(); }},
      {"name = a=b", false, [](const Config& c) { return c.name == "a=b"; }},
      {"\tname\t=\t x y \r", false, [](const Config& c) { return c.name == "x y"; }},
      {"port = 8080abc", false, [](const Config& c) { return c.port == 8080; }},
      {"port = +81", false, [](const Config& c) { return c.port == 81; }},
      {"port = 0", false, [](const Config& c) { return c.port == 0; }},
      {"port = abc", true, [](const Config& c) { return c.port == 7878; }},
      {"port = 65536", true, [](const Config& c) { return c.port == 7878; }},
      {"port = -1", true, [](const Config& c) { return c.port == 7878; }},
      {"port = 99999999999", true, [](const Config& c) { return c.port == 7878; }},
      {"interval_ms = 100", false, [](const Config& c) { return c.interval_ms == 250; }},
      {"interval_ms = -5", false, [](const Config& c) { return c.interval_ms == 250; }},
      {"interval_ms = 250", false, [](const Config& c) { return c.interval_ms == 250; }},
      {"interval_ms = 2000ms", false, [](const Config& c) { return c.interval_ms == 2000; }},
      {"interval_ms = 3000000000", true, [](const Config& c) { return c.interval_ms == 1000; }},
      {"base_watts = 40.5", false, [](const Config& c) { return c.base_watts == 40.5; }},
      {"price_kwh = 0.75 lei", false, [](const Config& c) { return c.price_kwh == 0.75; }},
      {"price_kwh = 1.5e-1", false, [](const Config& c) { return c.price_kwh == 0.15; }},
      // As the standard conversions read: hex too, any white space first.
      {"base_watts = 0x10", false, [](const Config& c) { return c.base_watts == 16; }},
      {"base_watts = 0x1p5", false, [](const Config& c) { return c.base_watts == 32; }},
      {"psu_eff = 0x1p0", false, [](const Config& c) { return c.psu_eff == 1; }},
      {"base_watts = \v40", false, [](const Config& c) { return c.base_watts == 40; }},
      {"price_kwh = \f0.5", false, [](const Config& c) { return c.price_kwh == 0.5; }},
      {"port = \v8080", false, [](const Config& c) { return c.port == 8080; }},
      {"interval_ms = \f2000", false, [](const Config& c) { return c.interval_ms == 2000; }},
      {"port = 0x1f90", false, [](const Config& c) { return c.port == 0; }},
      {"base_watts = 1e-400", true, [](const Config& c) { return c.base_watts == 25; }},
      {"price_kwh = inf", true, [](const Config& c) { return c.price_kwh == 1.3; }},
      {"base_watts = nan", true, [](const Config& c) { return c.base_watts == 25; }},
      {"base_watts = 1e999", true, [](const Config& c) { return c.base_watts == 25; }},
      {"psu_eff = 0.85", false, [](const Config& c) { return c.psu_eff == 0.85; }},
      {"psu_eff = abc", true, [](const Config& c) { return c.psu_eff == 0.9; }},
      {"psu_eff = 0", true, [](const Config& c) { return c.psu_eff == 0.9; }},
      {"psu_eff = -1", true, [](const Config& c) { return c.psu_eff == 0.9; }},
      {"psu_eff = inf", true, [](const Config& c) { return c.psu_eff == 0.9; }},
      {"peer = lab | 10.0.0.5:7878", false,
       [](const Config& c) {
         return c.peers.size() == 1 && c.peers[0].name == "lab" && c.peers[0].url == "http://10.0.0.5:7878";
       }},
      {"peer = x|https://h:1", false,
       [](const Config& c) { return c.peers.size() == 1 && c.peers[0].url == "https://h:1"; }},
      {"peer = |", false,
       [](const Config& c) { return c.peers.size() == 1 && c.peers[0].name.empty() && c.peers[0].url == "http://"; }},
      {"peer = lab 10.0.0.5", false, [](const Config& c) { return c.peers.empty(); }},
      {"no equals sign here", false, [](const Config& c) { return c.name.empty(); }},
      {"# name = hidden", false, [](const Config& c) { return c.name.empty(); }},
      {"   # port = 1", false, [](const Config& c) { return c.port == 7878; }},
      {"pause_gpu_temp = 85", false, [](const Config& c) { return c.guard.pause_gpu_temp == 85; }},
      {"pause_gpu_temp = 200", true, [](const Config& c) { return c.guard.pause_gpu_temp == 88; }},
      {"alert_keep_days = 9", false, [](const Config& c) { return c.guard.alert_keep_days == 9; }},
      {"Name = upper", true, [](const Config& c) { return c.name.empty(); }},
      {"frobnicate = 1", true, [](const Config&) { return true; }},
  };
  // Keys match exactly, so "Name" is refused like an unknown key; a line without '=' or starting
  // with '#' after blanks is skipped without a warning.
  for (const LineCase& tc : cases) {
    SCOPED_TRACE(tc.line);
    Config c;
    std::vector<std::string> warnings = apply_config_text(tc.line, kPath, &c);
    EXPECT_TRUE(tc.check(c));
    // ASSERT ends this case before warnings[0] is read when the count is wrong.
    ASSERT_EQ(warnings.size(), tc.warns ? 1u : 0u);
    if (tc.warns) {
      // The expected warning is rebuilt from the line itself: split at the first '=' and trimmed
      // of spaces, tabs and CR only, so "port = 65536" gives key "port" and value "65536".
      std::string text = tc.line;
      size_t eq = text.find('=');
      auto strip = [](std::string s) {
        size_t b = s.find_first_not_of(" \t\r"), e = s.find_last_not_of(" \t\r");
        // An all-blank piece has no first non-blank character, so it maps to an empty string
        // instead of a substr from npos.
        return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
      };
      EXPECT_EQ(warnings[0], warning(strip(text.substr(0, eq)), strip(text.substr(eq + 1))));
    }
  }
}

TEST(ConfigFile, WholeFileWithMarksListsAndRepeats) {
  Config c;
  // A byte-order mark is dropped at the start of any line, not only the file's first; CR LF ends,
  // a blank line and a last line with no line feed are all read.
  std::string text =
      "\xEF\xBB\xBFname = first\r\n"
      "allow_host = Monitor.Home\n"
      "port = 9000\n"
      "\n"
      "\xEF\xBB\xBF" "name = second\n"
      "allow_host = other\n"
      "peer = a | h1\n"
      "peer = b | http://h2\n"
      "port = 9001";  // no final line end
  // Repeating a key is not a reason to refuse it, so no warnings.
  EXPECT_TRUE(apply_config_text(text, kPath, &c).empty());
  // A single-valued key given twice keeps the later value.
  EXPECT_EQ(c.name, "second");
  EXPECT_EQ(c.port, 9001);
  // allow_host collects every value in file order instead of replacing, and keeps the case as
  // written.
  EXPECT_EQ(c.allow_host, (std::vector<std::string>{"Monitor.Home", "other"}));
  ASSERT_EQ(c.peers.size(), 2u);
  EXPECT_EQ(c.peers[0].url, "http://h1");
  EXPECT_EQ(c.peers[1].name, "b");
}

TEST(ConfigFile, WarningsKeepFileOrderAndBadValuesKeepTheOldOne) {
  Config c;
  // "port = 9\x01" reads as 9 because bytes after the number are dropped, so it neither warns nor
  // is held back.
  auto warnings = apply_config_text("port = 9000\nport = x\nzzz = 1\nport = 9\x01\n", kPath, &c);
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0], warning("port", "x"));
  EXPECT_EQ(warnings[1], warning("zzz", "1"));
  // The refused "x" left port alone, so the last accepted line, 9, replaces the earlier 9000.
  EXPECT_EQ(c.port, 9);
}

TEST(ConfigFile, MissingFileIsAnEmptyOne) {
  Config c;
  // A file that cannot be found reads as empty text: no warning and the Config unchanged.
  EXPECT_TRUE(apply_config_file("/nonexistent/orvel.conf", &c).empty());
  EXPECT_EQ(c.port, 7878);
  TempDir dir;
  write_file(dir.file("orvel.conf"), "port = 1234\nbogus = 2\n");
  auto warnings = apply_config_file(dir.file("orvel.conf"), &c);
  EXPECT_EQ(c.port, 1234);
  ASSERT_EQ(warnings.size(), 1u);
  // Warnings name the path that was actually read.
  EXPECT_EQ(warnings[0], "orveld: " + dir.file("orvel.conf") + ": ignor 'bogus = 2'\n");
}

TEST(ConfigPaths, FollowTheXdgFolders) {
  const char* old_config = std::getenv("XDG_CONFIG_HOME");
  const char* old_data = std::getenv("XDG_DATA_HOME");
  // The old values are copied before setenv, which may replace the strings getenv pointed at; a
  // null pointer records that the variable was unset.
  std::string saved_config = old_config ? old_config : "", saved_data = old_data ? old_data : "";
  setenv("XDG_CONFIG_HOME", "/cfg", 1);
  setenv("XDG_DATA_HOME", "/data", 1);
  // The config path is XDG_CONFIG_HOME followed by "Orvel/orvel.conf", and the state folder is
  // XDG_DATA_HOME followed by "Orvel/state".
  EXPECT_EQ(default_config_path(), "/cfg/Orvel/orvel.conf");
  EXPECT_EQ(default_state_dir(), "/data/Orvel/state");
  // A variable that was unset before is unset again rather than set to empty, so later tests see
  // the same environment.
  if (old_config) setenv("XDG_CONFIG_HOME", saved_config.c_str(), 1); else unsetenv("XDG_CONFIG_HOME");
  if (old_data) setenv("XDG_DATA_HOME", saved_data.c_str(), 1); else unsetenv("XDG_DATA_HOME");
}

// A trailing "--config" with no word after it leaves "def", and the last "--config" wins. "--once"
// does not end the scan, and "--help" and "-h" both set help. The first unrecognized option is
// reported, and words after --name, --bind, --web-dir and --port are taken as values and never
// judged.
TEST(CommandLine, EarlyScan) {
  struct Case {
    std::vector<std::string> args;
    std::string path;
    bool version;
    bool help = false;
    std::string unknown = "";
  } cases[] = {
      {{}, "def", false},
      {{"--config", "/a.conf"}, "/a.conf", false},
      {{"--config"}, "def", false},
      {{"--port", "1", "--version"}, "def", true},
      {{"--config", "--version"}, "--version", true},
      {{"--config", "/a", "--config", "/b"}, "/b", false},
      {{"--once", "--version"}, "def", true},
      {{"--help"}, "def", false, true},
      {{"--port", "0", "-h"}, "def", false, true},
      {{"--xyz"}, "def", false, false, "--xyz"},
      {{"--port", "1", "-x", "--other"}, "def", false, false, "-x"},
      {{"--once", "--bogus"}, "def", false, false, "--bogus"},
      // An option's value and a bare word are never judged.
      {{"--name", "--xyz", "--bind", "-1", "--web-dir", "--w", "--port", "--p", "stray", "-"}, "def", false},
      {{"--config", "--xyz", "--port"}, "--xyz", false},
  };
  for (const Case& tc : cases) {
    // "def" is what the scan returns as the path when no "--config" value is given.
    EarlyArgs early = scan_early_args(tc.args, "def");
    SCOPED_TRACE(testing::PrintToString(tc.args));
    EXPECT_EQ(early.config_path, tc.path);
    EXPECT_EQ(early.version, tc.version);
    EXPECT_EQ(early.help, tc.help);
    EXPECT_EQ(early.unknown_option, tc.unknown);
  }
}

// apply_command_line returns true once it meets "--once" and applies nothing after it.
TEST(CommandLine, OverridesStopAtOnce) {
  Config c;
  c.port = 9000;
  // Command-line values replace what the Config already held, here the port 9000.
  EXPECT_FALSE(apply_command_line({"--port", "8123", "--name", "n", "--web-dir", "/w", "--bind", "0.0.0.0"}, &c));
  EXPECT_EQ(c.port, 8123);
  EXPECT_EQ(c.name, "n");
  EXPECT_EQ(c.web_dir, "/w");
  EXPECT_EQ(c.bind, "0.0.0.0");

  Config d;
  // Options before "--once" still take effect; the "--port 1" after it does not.
  EXPECT_TRUE(apply_command_line({"--name", "before", "--once", "--name", "after", "--port", "1"}, &d));
  EXPECT_EQ(d.name, "before");
  EXPECT_EQ(d.port, 7878);

  Config e;
  // "--config" takes the next word as its value, so the first "--port" is swallowed. The second
  // "--port" reads "abc", "stray" is skipped, and a final "--name" with no value changes nothing.
  EXPECT_FALSE(apply_command_line({"--config", "--port", "--port", "abc", "stray", "--name"}, &e));
  EXPECT_EQ(e.port, 0);  // "abc" reads as 0: a free port
  EXPECT_EQ(e.name, "");

  Config f;
  // Right after "--name", "--once" is read as a value, not as the stop word, so the result is
  // false.
  EXPECT_FALSE(apply_command_line({"--name", "--once"}, &f));  // the value is taken as it stands
  EXPECT_EQ(f.name, "--once");
}

}  // namespace
}  // namespace orvel::agent
