#include "tester/tester_app.h"

#include <cstdio>
#include <mutex>

#include "common/base/num_parse.h"
#include "common/folders.h"
#include "common/json/flat_json.h"
#include "platform/exit_now.h"
#include "platform/heap_trim.h"
#include "platform/make_folders.h"
#include "platform/process.h"
#include "platform/quit_signals.h"
#include "tester/http/web_app.h"
#include "tester/runner/runner.h"
#include "tester/terminal_progress.h"
#include "tester/tester_version.h"

namespace orvel::tester {

namespace {

// Where a quit signal goes, under quit_target_lock: the run of the terminal
// mode, which it stops, or the web app, which it ends (null outside them).
// A signal that comes before either exists is kept in quit_signalled.
std::mutex quit_target_lock;
bool quit_signalled = false;
Runner* terminal_run = nullptr;
bool terminal_stop_told = false;
WebApp* web_app = nullptr;

// Stops the terminal mode's run as the page's Stop does, and says so once.
void stop_terminal_run() {
  std::lock_guard<std::mutex> lk(quit_target_lock);
  if (terminal_run == nullptr || terminal_stop_told) return;
  terminal_stop_told = true;
  terminal_run->stop();
  std::fputs("orvel-gpu: stopping the run (Ctrl+C again to quit at once)\n", stderr);
}

}  // namespace

OptionsOutcome parse_tester_options(const std::vector<std::string>& words, TesterOptions& o) {
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    auto value = [&]() -> std::string { return i + 1 < words.size() ? words[++i] : std::string(); };
    if (w == "--run") {
      o.run = value();
    } else if (w == "--port") {
      o.port = parse_int(value().c_str());
    } else if (w == "--bind") {
      o.bind = value();
    } else if (w == "--data") {
      o.data = value();
    } else if (w == "--device") {
      o.device = parse_int(value().c_str());
    } else if (w == "--stop-temp") {
      o.stop_temp = parse_double(value().c_str());
    } else if (w == "--no-browser") {
      o.no_browser = true;
    } else if (w == "--version") {
      return OptionsOutcome::kVersion;
    } else if (w == "--help" || w == "-h") {
      return OptionsOutcome::kHelp;
    } else {
      return OptionsOutcome::kBadOption;
    }
  }
  return OptionsOutcome::kRun;
}

std::string tester_usage_text() {
  std::string out = kTesterBanner;
  out += "\n\n";
  out += "  orvel-gpu                      open the app (http://localhost:7880)\n";
  out += "  orvel-gpu --run rapid|complet|maxim [--device N] [--stop-temp C]\n";
  out += "                                 run a test plan in the terminal (exit 0 = pass)\n";
  out += "  --port N  --bind ADDR  --no-browser  --data DIR  --version\n";
  return out;
}

void create_data_folder(const std::string& path) {
  // A backslash is an ordinary file-name character here: only '/' separates.
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      make_folder(path.substr(0, i));
    }
  }
}

int run_terminal_mode(const TesterOptions& o, const std::string& data_dir) {
  TerminalProgress progress;
  RunnerOptions options;
  options.observer = &progress;
  Runner runner(self_exe_path(), data_dir, std::move(options));
  std::printf("%s\n\n%s\n\n", kTesterBanner, runner.info_json(false).c_str());
  std::fflush(stdout);
  std::string refusal = runner.start(o.run, o.device, o.stop_temp, "");
  if (!refusal.empty()) {
    std::fprintf(stderr, "orvel-gpu: %s\n", refusal.c_str());
    return 2;
  }
  bool signalled = false;
  {
    std::lock_guard<std::mutex> lk(quit_target_lock);
    terminal_run = &runner;
    signalled = quit_signalled;
  }
  if (signalled) stop_terminal_run();  // a signal came before the run
  runner.join();
  // A second quit signal that came while the run ended wins over its end.
  settle_quit_signals();
  {
    std::lock_guard<std::mutex> lk(quit_target_lock);
    terminal_run = nullptr;
  }
  const std::string summary = runner.last_summary();
  std::printf("\n%s\n", summary.c_str());
  int code = 1;
  const char* result = "STOPPED";
  const std::optional<Verdict> verdict = parse_verdict(json_get_string(summary, "verdict"));
  if (verdict == Verdict::kPass) {
    result = "PASS - no errors found";
    code = 0;
  } else if (verdict == Verdict::kFail) {
    result = "FAIL - errors found (see above)";
  }
  std::printf("\nRESULT: %s\n", result);
  std::fflush(stdout);
  return code;
}

int run_web_mode(const TesterOptions& o, const std::string& data_dir) {
  WebApp app({o.port, o.bind, !o.no_browser}, data_dir);
  {
    std::lock_guard<std::mutex> lk(quit_target_lock);
    web_app = &app;
    if (quit_signalled) app.request_quit();
  }
  const int code = app.run();
  std::lock_guard<std::mutex> lk(quit_target_lock);
  web_app = nullptr;
  return code;
}

void on_quit_signal(int signal_number, int count) {
  {
    std::lock_guard<std::mutex> lk(quit_target_lock);
    quit_signalled = true;
    if (web_app != nullptr) web_app->request_quit();
  }
  if (count < 2) {
    stop_terminal_run();
    return;
  }
  // Nothing may come between the kill and the exit: a flush could wait for the
  // run thread's print. The Runner writes nothing after end_at_once(), and
  // the main thread settles the signals before it prints or returns, so the
  // run's own end cannot overtake this one.
  {
    std::lock_guard<std::mutex> lk(quit_target_lock);
    if (terminal_run != nullptr) terminal_run->end_at_once();
    if (web_app != nullptr) web_app->end_at_once();
  }
  exit_at_once(128 + signal_number);
}

int tester_main(const std::vector<std::string>& words) {
  TesterOptions options;
  switch (parse_tester_options(words, options)) {
    case OptionsOutcome::kRun:
      break;
    case OptionsOutcome::kVersion:
      std::printf("%s\n", kTesterVersion);
      return 0;
    case OptionsOutcome::kHelp:
      std::fputs(tester_usage_text().c_str(), stdout);
      return 0;
    case OptionsOutcome::kBadOption:
      std::fputs(tester_usage_text().c_str(), stdout);
      return 2;
  }
  // A run's events and the answers that carry them can be megabytes: their
  // memory must go back once they are freed.
  keep_heap_thresholds_fixed();
  const std::string data_dir = options.data.empty() ? tester_data_dir() : options.data;
  create_data_folder(data_dir);
  start_quit_signal_thread(on_quit_signal);
  if (!options.run.empty()) return run_terminal_mode(options, data_dir);
  const int code = run_web_mode(options, data_dir);
  settle_quit_signals();
  return code;
}

}  // namespace orvel::tester
