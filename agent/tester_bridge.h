// The agent's bridge to the hardware tester orvel-gpu on this machine: four
// routes forward to the tester's own API on 127.0.0.1:7880, and may start the
// tester first; two read and write the tester's core and result files
// straight from its data folder, so they work while the tester is closed.
//
// Every answer is built per request on the connection thread. The state is
// the start in flight, so that concurrent requests that need the tester wait
// for one start instead of each starting one, and the CoresLedger that keeps
// what /api/gpucores read of the line files (its own lock).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "agent/core/agent_clock.h"
#include "common/base/enum_text.h"
#include "common/tester_data/cores_ledger.h"

namespace orvel::agent {

inline constexpr uint16_t kTesterPort = 7880;
inline constexpr int kTesterTimeoutMs = 3000;
// After a start, the tester's information is asked for this many times, this
// far apart, before the start counts as failed.
inline constexpr int kTesterStartPolls = 40;
inline constexpr int kTesterStartPollGapMs = 250;

// The tester executable beside the agent's own: the folder of `self_exe` (up
// to and including its last '/') followed by "orvel-gpu"; "" when it names
// no folder.
std::string tester_exe_beside(const std::string& self_exe);

// True when every character is an ASCII letter or digit, ',', '-' or '_'
// (the empty text too): only such a preset or test list reaches the
// tester's form, which then needs no encoding.
bool valid_test_param(std::string_view text);

// The device classes with a core list of their own in the tester's data
// folder; the texts name their reset-time files.
enum class TesterDevice { kGpu, kCpu, kRam, kDisk };
inline constexpr EnumText<TesterDevice> kTesterDeviceTexts[] = {{TesterDevice::kGpu, "gpu"},
                                                                {TesterDevice::kCpu, "cpu"},
                                                                {TesterDevice::kRam, "ram"},
                                                                {TesterDevice::kDisk, "disk"}};

class TesterBridge {
 public:
  // The tester at 127.0.0.1:7880, "orvel-gpu" beside this executable, its
  // data folder tester_data_dir(); `clock` gives the reset times.
  explicit TesterBridge(AgentClock& clock);
  // Tests point the bridge at a tester on another port, another executable
  // and another data folder, and may step its clock.
  TesterBridge(uint16_t port, std::string tester_exe, std::string data_dir, AgentClock& clock = system_agent_clock());

  TesterBridge(const TesterBridge&) = delete;
  TesterBridge& operator=(const TesterBridge&) = delete;

  // One request to the tester's API (`path` with its query). A POST carries
  // the tester's API header, and with a body the form content type. True
  // when the tester answered 200; *out then holds its body.
  bool tester_request(const std::string& method, const std::string& path, std::string* out,
                      const std::string& body = "") const;

  // "" when the tester answers, *out then holding its /api/info body;
  // otherwise starts it (detached, in its own session, output to /dev/null,
  // reaped when it ends) and waits for its first answer. Returns the error
  // text shown to the user when it is not installed, cannot be started or
  // does not answer. A start already in flight is waited for and its outcome
  // shared.
  std::string ensure_tester_running(std::string* out);

  // /api/gputest/state: the tester's state with its events from index
  // `since` on (a decimal count; none when empty or not a count), or
  // {"status":"off"}. Never starts the tester.
  std::string state_json(std::string_view since = {}) const;
  // /api/gputest/info: the tester's information, or {"error":"<text>"}.
  // With `start`, a closed tester is started first.
  std::string info_json(bool start);
  // /api/gputest/start: the error text of the action ("" when the plan
  // started). An empty preset means "maxim". The values are checked before
  // anything else, so a bad request never starts the tester.
  std::string start_plan(const std::string& preset, const std::string& tests);
  // /api/gputest/stop: asks a running tester to stop its plan; the outcome
  // is not reported.
  void stop_plan() const;

  // /api/gpucores: the core map table, the reset times, the result and
  // incident records, the summary per unit and what each unit had before its
  // reset, read from the tester's data folder
  // (common/tester_data/cores_ledger.h).
  std::string cores_json();
  // /api/gpucores/reset: marks now as the reset time of the device class.
  // "" when it was written, or when there is no data folder (nothing to
  // clear; nothing is written and no folder made); else the refusal that
  // says what failed (the old file then stays), in the tester's own words.
  std::string reset_cores(TesterDevice device) const;

 private:
  std::string start_and_wait(std::string* out);

  const std::string base_url_;
  const std::string tester_exe_;
  const std::string data_dir_;
  AgentClock& clock_;
  CoresLedger cores_ledger_;

  // The start in flight: its waiters sleep on start_done_ until the
  // generation changes, then take the outcome it left.
  std::mutex start_mutex_;
  std::condition_variable start_done_;
  bool starting_ = false;
  uint64_t start_generation_ = 0;
  std::string last_start_error_;
  std::string last_start_info_;
};

}  // namespace orvel::agent
