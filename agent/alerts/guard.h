// The guard: turns lasting trouble measured by the sampling passes into
// alerts (a temperature held over its limit, free memory low for more than
// 20 s, a full filesystem) and resolves them when the trouble is gone. It
// only raises alerts: it pauses, slows and stops no process, and its status
// says so ("alerts_only").
//
// Threads: the sampler calls guard_evaluate, connection threads read the
// status and change the limits, the peer poller reads notify_on. Every entry
// point holds the guard's mutex for its whole run and calls the alert store
// while holding it (lock order: Guard, then AlertStore; never the reverse).
// The guard must outlive every thread that can reach it.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "agent/alerts/alert_store.h"
#include "agent/alerts/guard_config.h"
#include "agent/alerts/notify.h"
#include "agent/core/event_log.h"
#include "agent/sampling/guard_inputs.h"

namespace orvel::agent {

// The reasons given to Guard::resume_hook.
inline constexpr char kResumeAtShutdown[] = "Agentul s-a oprit; am reluat procesele ca să nu rămână blocate.";
inline constexpr char kResumeManual[] = "Reluat manual din aplicație.";

class Guard {
 public:
  // `current`: the limits in force (configuration file plus limits.conf);
  // `base`: the configuration file's alone, what a reset returns to.
  // limits.conf lives in `state_dir`; limit changes are noted in `events`,
  // which must outlive the guard; `host` names the machine in notification
  // titles.
  Guard(const GuardConfig& current, const GuardConfig& base, AlertStore& store, const std::string& state_dir,
        EventLog& events, const std::string& host, AgentClock& clock = system_agent_clock(),
        NotifyFn notify = notify_desktop);
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

  // Hooks at start-up, at shutdown and for a manual resume from the
  // dashboard. Nothing is ever paused here, so there is nothing to resume.
  void start_hook() {}
  void resume_hook(std::string_view /*reason*/) {}

  // The current `notify` limit, for the peer poller's notifications.
  bool notify_on() const;
  GuardConfig current_limits() const;

  friend void guard_evaluate(Guard& guard, const GuardInputs& inputs);
  friend std::string guard_status_json(const Guard& guard);
  friend std::string apply_limits(Guard& guard, const std::vector<LimitSetting>& settings);
  friend std::string reset_limits(Guard& guard);

 private:
  double pause_cpu_limit() const;  // with mutex_ held
  double stop_cpu_limit() const;   // with mutex_ held
  void evaluate_temperatures(const GuardInputs& inputs, double now);
  void evaluate_memory(const GuardInputs& inputs, double now);
  void evaluate_filesystems(const GuardInputs& inputs);
  void note_limits_change(const std::string& text) const;

  GuardConfig current_;
  const GuardConfig base_;
  const std::string limits_path_;
  EventLog& events_;  // the journal of the state folder
  AlertStore& store_;
  const std::string host_;
  AgentClock& clock_;
  const NotifyFn notify_;
  mutable std::mutex mutex_;
  std::map<std::string, double> hot_since_;  // sensor key → when it went over its limit
  bool tripped_ = false;                     // our temperature alert is open
  double cool_since_ = 0;                    // start of the cool-down; 0 = not started
  int64_t alert_id_ = 0;
  std::string reason_;
  double ram_low_since_ = 0;  // 0 = memory not low
  std::string cpu_model_;     // never known here; shown empty
  double cpu_crit_ = 95;      // the processor's critical temperature, °C
};

// One evaluation per sampling pass.
void guard_evaluate(Guard& guard, const GuardInputs& inputs);
// The status object of /api/alerts' "guard" member.
std::string guard_status_json(const Guard& guard);
// Applies the dashboard's settings to the current limits, all or nothing; on
// success (also with no setting) rewrites limits.conf and notes the change
// in the event log (the user's own action is no alert). Returns "" or the
// message for the user: a refused setting, or limits in force that could not
// be saved (that failure is also in the event log).
std::string apply_limits(Guard& guard, const std::vector<LimitSetting>& settings);
// Back to the base limits: limits.conf removed and the change noted in the
// event log. Returns "" or why limits.conf could not be removed.
std::string reset_limits(Guard& guard);

}  // namespace orvel::agent
