#include "agent/tester_bridge.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "agent/core/agent_files.h"
#include "agent/core/http_client.h"
#include "common/api_header.h"
#include "common/base/text.h"
#include "common/folders.h"
#include "common/json/json_writer.h"
#include "common/tester_data/data_files.h"
#include "platform/process.h"
#include "platform/small_file.h"

namespace orvel::agent {
namespace {

constexpr char kTesterExeName[] = "orvel-gpu";
constexpr char kNotInstalled[] = "Testele hardware nu sunt instalate (lipsește orvel-gpu)";
constexpr char kCannotStart[] = "nu am putut porni testele";
constexpr char kNoAnswer[] = "Orvel GPU nu răspunde";
constexpr char kNotStarted[] = "testul nu a pornit (poate rulează deja unul)";
constexpr char kDefaultPreset[] = "maxim";

}  // namespace

std::string tester_exe_beside(const std::string& self_exe) {
  // Without a folder the executable cannot be placed: "" is never found,
  // where a bare name would be looked for on $PATH.
  size_t slash = self_exe.rfind('/');
  if (slash == std::string::npos) return "";
  return self_exe.substr(0, slash + 1) + kTesterExeName;
}

bool valid_test_param(std::string_view text) {
  for (char c : text) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ',' || c == '-' ||
              c == '_';
    if (!ok) return false;
  }
  return true;
}

TesterBridge::TesterBridge(AgentClock& clock)
    : TesterBridge(kTesterPort, tester_exe_beside(self_exe_path()), tester_data_dir(), clock) {}

TesterBridge::TesterBridge(uint16_t port, std::string tester_exe, std::string data_dir, AgentClock& clock)
    : base_url_("http://127.0.0.1:" + std::to_string(port)),
      tester_exe_(std::move(tester_exe)),
      data_dir_(std::move(data_dir)),
      clock_(clock),
      cores_ledger_(data_dir_) {}

bool TesterBridge::tester_request(const std::string& method, const std::string& path, std::string* out,
                                  const std::string& body) const {
  std::string extra = method == "POST" ? std::string("\r\n") + kApiHeaderName + ": " + kApiHeaderValue : "";
  return http_request(method, base_url_ + path, out, kTesterTimeoutMs, extra, body);
}

std::string TesterBridge::ensure_tester_running(std::string* out) {
  if (tester_request("GET", "/api/info", out)) return "";

  std::unique_lock<std::mutex> lock(start_mutex_);
  if (starting_) {
    const uint64_t generation = start_generation_;
    start_done_.wait(lock, [&] { return start_generation_ != generation; });
    if (last_start_error_.empty()) *out = last_start_info_;
    return last_start_error_;
  }
  starting_ = true;
  lock.unlock();

  std::string info;
  std::string error = start_and_wait(&info);

  lock.lock();
  starting_ = false;
  ++start_generation_;
  last_start_error_ = error;
  last_start_info_ = info;
  lock.unlock();
  start_done_.notify_all();
  if (error.empty()) *out = std::move(info);
  return error;
}

std::string TesterBridge::start_and_wait(std::string* out) {
  // A start that ended while this request waited for the lock may already
  // have brought the tester up.
  if (tester_request("GET", "/api/info", out)) return "";
  if (!path_exists(tester_exe_)) return kNotInstalled;
  // Without --no-browser the tester would open its page in front of the
  // user; the dashboard shows it instead.
  if (!spawn_detached(tester_exe_, {"--no-browser"})) return kCannotStart;
  for (int attempt = 0; attempt < kTesterStartPolls; ++attempt) {
    if (tester_request("GET", "/api/info", out)) return "";
    std::this_thread::sleep_for(std::chrono::milliseconds(kTesterStartPollGapMs));
  }
  // A tester that never answered is left running: it may still be probing
  // the machine, and the next request finds it.
  return kNoAnswer;
}

std::string TesterBridge::state_json(std::string_view since) const {
  std::string body;
  // Without a count of events already seen, one beyond any run's length:
  // the state without its events.
  const bool count = !since.empty() && since.size() <= 9 &&
                     std::all_of(since.begin(), since.end(), [](char c) { return c >= '0' && c <= '9'; });
  const std::string path = "/api/state?since=" + (count ? std::string(since) : std::string("999999999"));
  if (tester_request("GET", path, &body)) return body;
  return "{\"status\":\"off\"}";
}

std::string TesterBridge::info_json(bool start) {
  std::string body;
  std::string error;
  if (start) {
    error = ensure_tester_running(&body);
  } else if (!tester_request("GET", "/api/info", &body)) {
    error = "off";
  }
  if (error.empty()) return body;
  JsonWriter w;
  w.begin_object().kv("error", error).end();
  return w.take();
}

std::string TesterBridge::start_plan(const std::string& preset_in, const std::string& tests) {
  const std::string preset = preset_in.empty() ? kDefaultPreset : preset_in;
  if (!valid_test_param(preset) || !valid_test_param(tests)) return "bad request";
  std::string info;
  std::string error = ensure_tester_running(&info);
  if (!error.empty()) return error;
  std::string answer;
  const std::string form = "preset=" + preset + "&tests=" + tests + "&device=0&stop_temp=87";
  return tester_request("POST", "/api/start", &answer, form) ? "" : kNotStarted;
}

void TesterBridge::stop_plan() const {
  std::string ignored;
  tester_request("POST", "/api/stop", &ignored);
}

std::string TesterBridge::cores_json() {
  JsonWriter w;
  w.begin_object();
  std::string smmap;
  read_agent_file(smmap_file_path(data_dir_), kMaxSmmapBytes, &smmap);
  w.kv("smmap", smmap);
  // The reset times with the precision of the results the page holds
  // against them, as the tester's own answer carries them.
  const CoreResets resets = read_core_resets(data_dir_);
  w.key("reset").raw(wall_time_json(resets.gpu));
  // The device classes with a reset file of their own beside the GPU's.
  w.key("resets").begin_object();
  w.key("cpu").raw(wall_time_json(resets.cpu));
  w.key("ram").raw(wall_time_json(resets.ram));
  w.key("disk").raw(wall_time_json(resets.disk));
  w.end();
  const std::shared_ptr<const CoresLedgerArrays> records = cores_ledger_.read(resets);
  w.key("results").raw(records->results);
  w.key("incidents").raw(records->incidents);
  w.key("units").raw(records->units);
  w.key("cleared").raw(records->cleared);
  // The driver's error log is not read on this platform.
  w.key("xid").begin_array().end();
  w.end();
  return w.take();
}

std::string TesterBridge::reset_cores(TesterDevice device) const {
  // A tester that never ran has no data folder and so no incidents to hide:
  // the reset has nothing to do, and the folder stays the tester's to make.
  if (!path_exists(data_dir_)) return "";
  const std::string dev = enum_to_text(kTesterDeviceTexts, device);
  // The moment of the reset, as the tester writes its own: a result of the
  // same second written before it stays before it.
  const std::string error = write_reset_time(data_dir_, dev, clock_.wall_s());
  return error.empty() ? "" : kResetWriteRefusal + error;
}

}  // namespace orvel::agent
