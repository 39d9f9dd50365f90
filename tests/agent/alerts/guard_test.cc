/*
 * Tests of the guard that watches temperatures, free memory and filesystem use. Each test builds a
 * GuardFixture (a fresh alert store in a temporary folder, a clock the test sets, and a captured
 * notification list), drives guard_evaluate with GuardInputs at chosen seconds after kStart, and
 * checks the alerts in the store, the notifications, the journal and guard_status_json. Dashboard
 * limits go through apply_limits and reset_limits, which write or remove limits.conf in the state
 * folder. Some tests build a second Guard on a reloaded store to see what a restart keeps, and the
 * last runs the sampler, acknowledgements, dashboard and peer poller on four threads at once.
 */
#include "agent/alerts/guard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "agent/peer_alert.h"
#include "platform/small_file.h"
#include "tests/agent/alerts/guard_fixture.h"
#include "tests/agent/problem_log_scope.h"
#include "tests/support/stepping_clock.h"
#include "tests/support/test_support.h"

namespace orvel::agent {
namespace {

// NaN is a sensor without a reading; tests use it both to leave a sensor out and to break a hold.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The reported CPU critical temperature is set to 95, which the default auto CPU limit follows;
// memory and filesystem fields stay at their defaults.
GuardInputs temps(double cpu, double gpu = kNaN, double disk = kNaN) {
  GuardInputs in;
  in.cpu_temp = cpu;
  in.gpu_temp = gpu;
  in.disk_temp = disk;
  in.cpu_temp_crit = 95;
  return in;
}

TEST(Guard, ATemperatureMustStayOverItsLimitForTheHoldTime) {
  GuardFixture f;
  f.pass(0, temps(96));  // the first pass over never raises
  // At 29 s the CPU has been over 95 for one second less than the default 30 s hold, so nothing is
  // raised.
  f.pass(29, temps(97));
  EXPECT_TRUE(f.kinds().empty());
  // 30 s after the first pass over, the hold is met; the text states this pass's reading, 96.4
  // shown as 96, not the 97 seen before.
  f.pass(30, temps(96.4));
  ASSERT_EQ(f.kinds(), std::vector<std::string>{"hot:cpu"});
  EXPECT_EQ(f.store.alerts()[0].lvl, AlertLevel::kCrit);
  EXPECT_EQ(f.store.alerts()[0].text,
            "Procesorul e la 96°C de 30 s (limita 95°C). Închide programele grele sau verifică răcirea.");
  ASSERT_EQ(f.notes.size(), 1u);
  EXPECT_EQ(f.notes[0].title, "⚠ pc1: prea cald");
  EXPECT_EQ(f.notes[0].body, f.store.alerts()[0].text);
  EXPECT_TRUE(f.notes[0].critical);
  // While the alert is open, a hotter pass raises no second alert, and the status keeps the reason
  // stated at the trip (96, not 99).
  f.pass(31, temps(99));
  EXPECT_EQ(f.kinds().size(), 1u);
  EXPECT_NE(guard_status_json(*f.guard).find("\"tripped\":true,\"reason\":\"Procesorul e la 96°C"),
            std::string::npos);
}

TEST(Guard, AValueThatFallsBackOrIsUnknownRestartsTheHoldTime) {
  struct Case {
    const char* name;
    double between;  // the CPU value of the pass at 10 s
  };
  for (const Case& c : {Case{"below the limit", 94.9}, Case{"unknown", kNaN}}) {
    SCOPED_TRACE(c.name);
    GuardFixture f;
    f.pass(0, temps(96));
    // Both a value under the limit and NaN break the run, so the hold starts again at 20 s: 49 s
    // is 29 s into it, 50 s completes it.
    f.pass(10, temps(c.between));
    f.pass(20, temps(96));
    f.pass(49, temps(96));
    EXPECT_TRUE(f.kinds().empty());
    f.pass(50, temps(96));
    EXPECT_EQ(f.kinds(), std::vector<std::string>{"hot:cpu"});
  }
}

TEST(Guard, EachSensorHasItsLimitAndSwitch) {
  struct Case {
    const char* name;
    const char* query;
    GuardInputs in;
    const char* kind;  // nullptr: no alert
    const char* text;
  };
  // GPU at exactly 88 raises, so a limit is reached at equality. The off and nu switches each
  // leave a sensor unwatched, and pause_after_s shortens the hold for every sensor.
  const Case cases[] = {
      {"GPU equal to its limit", "", temps(kNaN, 88), "hot:gpu",
       "Placa video e la 88°C de 30 s (limita 88°C). Închide programele grele sau verifică răcirea."},
      {"GPU just under", "", temps(kNaN, 87.9), nullptr, ""},
      {"disk over", "pause_after_s=5", temps(kNaN, kNaN, 81), "hot:disk",
       "Discul e la 81°C de 5 s (limita 80°C). Închide programele grele sau verifică răcirea."},
      {"disk not watched", "pause_disk_on=off", temps(kNaN, kNaN, 99), nullptr, ""},
      {"CPU with its own limit", "pause_cpu_temp=70", temps(70), "hot:cpu",
       "Procesorul e la 70°C de 30 s (limita 70°C). Închide programele grele sau verifică răcirea."},
      {"CPU not watched", "pause_cpu_on=nu", temps(120), nullptr, ""},
      {"disk over a decimal limit", "pause_after_s=5&pause_disk_temp=70.25", temps(kNaN, kNaN, 71.3), "hot:disk",
       "Discul e la 71°C de 5 s (limita 70,25°C). Închide programele grele sau verifică răcirea."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GuardFixture f;
    // An empty string from apply_limits means every setting was accepted.
    ASSERT_EQ(apply_limits(*f.guard, settings_of(c.query)), "");
    const size_t before = f.store.alerts().size();
    // Two passes 30 s apart: with pause_after_s=5 the disk has been over for 30 s, yet its text
    // says 5 s, the configured hold rather than the time elapsed.
    f.pass(0, c.in);
    f.pass(30, c.in);
    const std::vector<Alert> alerts = f.store.alerts();
    // With no kind expected, the store must hold the same number of alerts as before the passes.
    if (c.kind == nullptr) {
      EXPECT_EQ(alerts.size(), before);
    } else {
      ASSERT_EQ(alerts.size(), before + 1);
      EXPECT_EQ(to_text(alerts.back().kind), c.kind);
      EXPECT_EQ(alerts.back().text, c.text);
    }
  }
}

// A limit is stated as it is in force; the reading beside it is rounded to
// the fewest decimals, up to the limit's, that read at or over the limit.
TEST(Guard, AReadingHasTheFewestDecimalsThatReachItsLimit) {
  struct Case {
    const char* limit;
    double reading;
    const char* want;  // the reading, then the limit, as the alert states them
  };
  // Worked cases: limit 85.5 and reading 85.57 give 86 at no decimals, already at or over 85.5, so
  // 86; limit 85.4 and reading 85.44 give 85 at no decimals, under 85.4, so one decimal, 85.4. The
  // alert prints both numbers with a comma as decimal separator.
  const Case cases[] = {
      {"85.1234567", 86.0, "86°C de 30 s (limita 85,1234567°C)"},
      {"85.1234567", 85.2, "85,2°C de 30 s (limita 85,1234567°C)"},
      {"85.1234567", 85.12346, "85,1235°C de 30 s (limita 85,1234567°C)"},
      {"85.1234567", 85.1234567, "85,1235°C de 30 s (limita 85,1234567°C)"},
      {"85.5", 85.57, "86°C de 30 s (limita 85,5°C)"},
      {"85.5", 85.5, "86°C de 30 s (limita 85,5°C)"},
      {"88", 88.4, "88°C de 30 s (limita 88°C)"},
      {"88", 88.5, "89°C de 30 s (limita 88°C)"},
      {"99.95", 99.96, "100°C de 30 s (limita 99,95°C)"},
      // Rounded from the reading's own shortest text, not from the double
      // (a hair off 64.01), it reads as the limit.
      {"64.01", 64.01, "64,01°C de 30 s (limita 64,01°C)"},
      {"70.123456789", 70.123456789, "70,1235°C de 30 s (limita 70,123456789°C)"},
      // Rounded to fewer decimals it would read under its limit.
      {"85.12340001", 85.12340001, "85,12340001°C de 30 s (limita 85,12340001°C)"},
      {"85.12340001", 85.123400014, "85,12340001°C de 30 s (limita 85,12340001°C)"},
      {"85.12340001", 85.1234002, "85,1234002°C de 30 s (limita 85,12340001°C)"},
      {"85.4", 85.44, "85,4°C de 30 s (limita 85,4°C)"},
      {"70.123456789", 70.2, "70,2°C de 30 s (limita 70,123456789°C)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.limit) + " " + std::to_string(c.reading));
    GuardFixture f;
    // Each case uses a fresh fixture with only the GPU limit changed, then holds the GPU reading
    // for the default 30 s.
    ASSERT_EQ(apply_limits(*f.guard, settings_of(std::string("pause_gpu_temp=") + c.limit)), "");
    f.pass(0, temps(kNaN, c.reading));
    f.pass(30, temps(kNaN, c.reading));
    const std::vector<Alert> alerts = f.store.alerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].text,
              std::string("Placa video e la ") + c.want + ". Închide programele grele sau verifică răcirea.");
  }
}

TEST(Guard, OneTemperatureAlertAtATimeNamedAfterTheFirstHeldSensor) {
  GuardFixture f;
  // When CPU and GPU complete their holds in the same pass, one alert named hot:cpu is raised with
  // one notification.
  f.pass(0, temps(96, 90));
  f.pass(30, temps(96, 90));
  EXPECT_EQ(f.kinds(), std::vector<std::string>{"hot:cpu"});
  EXPECT_EQ(f.notes.size(), 1u);

  GuardFixture g;
  g.pass(0, temps(50, 90));
  // The CPU goes over only at 20 s, so at 30 s only the GPU has been over for 30 s; the alert
  // takes the GPU's name and the CPU's later hold adds none.
  g.pass(20, temps(96, 90));
  g.pass(30, temps(96, 90));  // only the GPU is held yet
  g.pass(60, temps(96, 90));  // now both are
  EXPECT_EQ(g.kinds(), std::vector<std::string>{"hot:gpu"});
}

TEST(Guard, TheAlertIsResolvedAfterTheCoolDownWithoutAHold) {
  GuardFixture f;  // pause_after_s 30, resume_after_s 60
  f.pass(0, temps(96));
  f.pass(30, temps(96));
  ASSERT_EQ(f.kinds(), std::vector<std::string>{"hot:cpu"});

  // The cool-down is timed from the first pass under the limit, 40 s. Passes over at 60 and 80
  // last only 20 s, below the 30 s hold, so they do not restart it, and 100 s resolves the alert.
  f.pass(40, temps(50));   // the cool-down starts
  f.pass(60, temps(96));   // over again, but for less than the hold time
  f.pass(80, temps(96));
  f.pass(99, temps(50));
  EXPECT_EQ(f.kinds(), std::vector<std::string>{"hot:cpu"});
  f.pass(100, temps(50));  // 60 s after the cool-down began
  EXPECT_EQ(f.kinds(), std::vector<std::string>{"hot:cpu resolved"});
  EXPECT_EQ(f.store.alerts()[0].resolved_text, "S-a răcit.");
  // After the resolve the status no longer reports a trip.
  EXPECT_EQ(guard_status_json(*f.guard).find("\"tripped\":true"), std::string::npos);

  // A renewed hold keeps the alert open while it lasts and starts the
  // cool-down again afterwards.
  GuardFixture g;
  g.pass(0, temps(96));
  g.pass(30, temps(96));
  g.pass(40, temps(50));  // cool-down from 40
  // Over from 50 s, the CPU is held again at 80 s, so the cool-down counts from the next cool pass
  // at 100 s and ends at 160 s.
  g.pass(50, temps(96));
  g.pass(80, temps(96));  // held again
  g.pass(90, temps(96));
  g.pass(100, temps(50));  // 60 s after the first cool pass, but only 0 after the hold
  EXPECT_EQ(g.kinds(), std::vector<std::string>{"hot:cpu"});
  g.pass(159, temps(50));
  EXPECT_EQ(g.kinds(), std::vector<std::string>{"hot:cpu"});
  g.pass(160, temps(50));
  EXPECT_EQ(g.kinds(), std::vector<std::string>{"hot:cpu resolved"});

  // After the resolve a new trip raises a new alert.
  g.pass(200, temps(96));
  g.pass(230, temps(96));
  // A new 30 s hold after the resolve adds a second alert and leaves the resolved one in the list.
  EXPECT_EQ(g.kinds(), (std::vector<std::string>{"hot:cpu resolved", "hot:cpu"}));
}

TEST(Guard, AutoCpuLimitFollowsTheReportedCriticalTemperature) {
  GuardFixture f;
  // Before any pass the auto CPU limit is 95.
  EXPECT_NE(guard_status_json(*f.guard).find("\"cpu_temp\":95,"), std::string::npos);
  ASSERT_EQ(apply_limits(*f.guard, settings_of("guard=off")), "");
  GuardInputs in = temps(97);
  in.cpu_temp_crit = 100;  // taken even while the guard is off
  f.pass(0, in);
  const std::string status = guard_status_json(*f.guard);
  EXPECT_NE(status.find("\"cpu_temp\":100,"), std::string::npos);
  // The stop CPU limit reads 102 here, as it read 97 by default: two above the critical value.
  EXPECT_NE(status.find("\"pause\":100,\"crit\":100,"), std::string::npos);
  EXPECT_NE(status.find("\"stop\":{\"on\":false,\"action\":\"slow\",\"cpu\":102,"), std::string::npos);

  ASSERT_EQ(apply_limits(*f.guard, settings_of("guard=on")), "");
  // A reported critical value of 0 is taken as none, so the limit stays 100.
  in.cpu_temp_crit = 0;  // no value: the last one stays
  f.pass(0, in);
  f.pass(40, in);
  // open_id_by_kind returns 0 when no alert of that kind is open; 97 never reached 100.
  EXPECT_EQ(f.store.open_id_by_kind(parse_alert_kind("hot:cpu")), 0);  // 97 is under 100
}

TEST(Guard, SwitchedOffEverythingFreezesAndResumesWithOldTimers) {
  GuardFixture f;
  f.pass(0, temps(96));
  ASSERT_EQ(apply_limits(*f.guard, settings_of("guard=off")), "");
  // With the guard off, passes are skipped entirely: the CPU hold timer from 0 s survives this
  // cool reading, and the low memory at 100 s raises nothing.
  f.pass(10, temps(50));  // not evaluated: the timer is not cleared
  GuardInputs low_mem;
  low_mem.mem_total = 100;
  low_mem.mem_avail = 1;
  f.pass(100, low_mem);
  EXPECT_TRUE(f.kinds().empty());
  ASSERT_EQ(apply_limits(*f.guard, settings_of("guard=on")), "");
  // Back on, the CPU counts as over since 0 s, 101 s past its 30 s hold, so one pass raises the
  // alert.
  f.pass(101, temps(96));  // over since 0: raises at once
  EXPECT_EQ(f.store.open_id_by_kind(parse_alert_kind("hot:cpu")) != 0, true);
}

TEST(Guard, LowFreeMemoryForMoreThanTwentySeconds) {
  GuardInputs low;
  low.mem_total = 1000;
  low.mem_avail = 49;  // 4.9 % free, under the 5 % limit
  GuardInputs enough = low;
  enough.mem_avail = 50;  // exactly 5 %: not low

  GuardFixture f;
  f.pass(0, low);
  // Low for exactly 20 s is not enough; the memory hold must be passed, as the run from 50 to 71 s
  // shows again.
  f.pass(20, low);
  EXPECT_TRUE(f.kinds().empty());
  f.pass(21, low);
  f.pass(40, low);
  ASSERT_EQ(f.kinds(), std::vector<std::string>{"ram"});
  EXPECT_EQ(f.store.alerts()[0].text, "RAM aproape terminat: programele pot începe să se blocheze.");
  // The memory alert notifies with its own title and a short body, unlike the temperature alert
  // whose body is the alert text.
  ASSERT_EQ(f.notes.size(), 1u);
  EXPECT_EQ(f.notes[0].title, "⚠ pc1: RAM aproape plin");
  EXPECT_EQ(f.notes[0].body, "Închide din programe.");
  // One pass at exactly 5 % resolves at once; memory has no cool-down.
  f.pass(41, enough);
  EXPECT_EQ(f.kinds(), std::vector<std::string>{"ram resolved"});
  EXPECT_EQ(f.store.alerts()[0].resolved_text, "RAM-ul s-a eliberat.");

  // The timer restarts after memory was free again; an unknown total counts
  // as not low and resolves an open alert.
  f.pass(50, low);
  f.pass(71, low);
  EXPECT_EQ(f.kinds(), (std::vector<std::string>{"ram resolved", "ram"}));
  // Default GuardInputs carry no memory total, which counts as not low and closes the open alert.
  f.pass(72, GuardInputs{});
  EXPECT_EQ(f.kinds(), (std::vector<std::string>{"ram resolved", "ram resolved"}));

  // A limit of 0 never raises.
  GuardConfig off;
  // A memory limit of 0 disables the check, even with no memory available.
  off.ram_alert_pct = 0;
  GuardFixture g(off);
  GuardInputs none = low;
  none.mem_avail = 0;
  g.pass(0, none);
  g.pass(100, none);
  EXPECT_TRUE(g.kinds().empty());
}

TEST(Guard, FullFilesystemsRaiseAndResolvePerMount) {
  GuardFixture f;
  GuardInputs in;
  // With the default limit of 97, "/" at exactly 97 % is full and "/home" at 50 % is not.
  in.filesystems = {{"/", 97}, {"/home", 50}};
  f.pass(0, in);
  f.pass(1, in);
  ASSERT_EQ(f.kinds(), std::vector<std::string>{"disk_full:/"});
  EXPECT_EQ(f.store.alerts()[0].lvl, AlertLevel::kWarn);
  EXPECT_EQ(f.store.alerts()[0].text, "/ e plin 97%.");
  // A full filesystem raises a warning-level alert without a desktop notification.
  EXPECT_TRUE(f.notes.empty());

  in.filesystems = {{"/home", 99.6}};  // "/" missing: neither raised nor resolved
  f.pass(2, in);
  EXPECT_EQ(f.kinds(), (std::vector<std::string>{"disk_full:/", "disk_full:/home"}));
  // The usage in the text is rounded to a whole percent, 99.6 to 100.
  EXPECT_EQ(f.store.alerts()[1].text, "/home e plin 100%.");

  // "/" at 96.9 is under its limit and "/home" with a NaN reading also counts as not full, so both
  // alerts resolve.
  in.filesystems = {{"/", 96.9}, {"/home", kNaN}};
  f.pass(3, in);
  EXPECT_EQ(f.kinds(), (std::vector<std::string>{"disk_full:/ resolved", "disk_full:/home resolved"}));
  EXPECT_EQ(f.store.alerts()[0].resolved_text, "/ are din nou loc.");

  // Unmounted, the alert closes with a text that says so; a mount that is
  // still there but was not measured keeps its alert.
  in.filesystems = {{"/", 98}, {"/media/usb", 99}};
  f.pass(4, in);
  ASSERT_EQ(f.kinds().size(), 4u);
  in.filesystems = {};
  // mount_points lists what is still mounted: "/" is present but unmeasured and keeps its alert,
  // while "/media/usb" is gone and is resolved.
  in.mount_points = std::vector<std::string>{"/"};
  f.pass(5, in);
  EXPECT_EQ(f.kinds()[2], "disk_full:/");
  EXPECT_EQ(f.kinds()[3], "disk_full:/media/usb resolved");
  EXPECT_EQ(f.store.alerts()[3].resolved_text, "/media/usb nu mai este montat.");
}

TEST(Guard, NotifyOffRaisesTheSameAlertsSilently) {
  GuardConfig quiet;
  quiet.notify = false;
  GuardFixture f(quiet);
  GuardInputs in = temps(96);
  // With mem_avail left at its default, memory counts as low, so both a temperature and a memory
  // alert are raised, neither notified.
  in.mem_total = 100;
  f.pass(0, in);
  f.pass(30, in);
  EXPECT_EQ(f.kinds(), (std::vector<std::string>{"hot:cpu", "ram"}));
  EXPECT_TRUE(f.notes.empty());
}

TEST(Guard, ARestartLeavesAnOpenTemperatureAlertOpen) {
  GuardFixture f;
  f.pass(0, temps(96));
  f.pass(30, temps(96));
  // A second store reloads the same file and a new Guard, built without a notification callback,
  // stands in for the restarted agent.
  AlertStore again(f.clock);
  again.load(f.dir.file("alerts.jsonl"), 4);
  Guard fresh(f.limits, f.limits, again, f.dir.path(), f.events, "pc1", f.clock);
  f.now += 1000;
  // 2000 s of cool readings do not resolve the alert loaded from the file.
  guard_evaluate(fresh, temps(50));
  f.now += 1000;
  guard_evaluate(fresh, temps(50));
  f.now += 1;
  // A fresh 30 s hold raises a second hot:cpu alert beside the reloaded one, which stays open.
  guard_evaluate(fresh, temps(96));
  f.now += 30;
  guard_evaluate(fresh, temps(96));
  const std::vector<Alert> alerts = again.alerts();
  ASSERT_EQ(alerts.size(), 2u);
  EXPECT_EQ(alerts[0].resolved_t, 0);
  EXPECT_EQ(to_text(alerts[1].kind), "hot:cpu");
}

TEST(Guard, DefaultStatus) {
  GuardFixture f;
  // The settings echoed as text, with auto where the CPU limits follow the reported critical
  // value.
  const std::string cfg =
      R"({"guard":"on","throttle":"auto","throttle_temp":"auto","throttle_release":"auto","pause_cpu_on":"on",)"
      R"("pause_cpu_temp":"auto","pause_gpu_on":"on","pause_gpu_temp":"88","pause_disk_on":"on",)"
      R"("pause_disk_temp":"80","pause_after_s":"30","resume_after_s":"60","stop":"on","stop_action":"slow",)"
      R"("stop_cpu_on":"on","stop_cpu_temp":"auto","stop_gpu_on":"on","stop_gpu_temp":"91","stop_disk_on":"on",)"
      R"("stop_disk_temp":"83","stop_after_s":"10","slow_pct":"50","ram_alert_pct":"5","disk_full_pct":"97",)"
      R"("notify":"on"})";
  // With no dashboard change, cfg and base are the same settings; the auto CPU limit shows 95 even
  // before any pass.
  EXPECT_EQ(guard_status_json(*f.guard),
            R"({"enabled":true,"alerts_only":true,"os":"linux","cpu_temp":95,"gpu_temp":88,"disk_temp":80,)"
            R"("after_s":30,"resume_s":60,"cool":8,"tripped":false,"reason":"","slices":[],)"
            R"("throttle":{"mode":"off","writable":false,"level":0,"levels":5,"cap_mhz":null,"max_mhz":null,)"
            R"("temp":null,"release":null,"pause":95,"crit":95,"cpu_model":""},)"
            R"("pause_on":{"cpu":true,"gpu":true,"disk":true},)"
            R"("stop":{"on":false,"action":"slow","cpu":97,"gpu":91,"disk":83,"cpu_on":false,"gpu_on":false,)"
            R"("disk_on":false,"after_s":10,"slow_pct":50,"slowed":[]},)"
            R"("cfg":)" + cfg + R"(,"base":)" + cfg +
                R"(,"ram_pct":5,"disk_full_pct":97,"notify":true,"paused":[]})");
}

TEST(Guard, LimitsFromTheDashboardAreAllOrNothingAndReset) {
  GuardConfig configured;
  configured.pause_gpu_temp = 80;
  GuardFixture f(configured);
  const std::string conf = f.dir.file("limits.conf");

  // Both rejected sets name their first bad key or value, and neither applies any of its other
  // settings, as the four checks below show.
  EXPECT_EQ(apply_limits(*f.guard, settings_of("guard=off&foo=1")), "cheie necunoscută: foo");
  EXPECT_EQ(apply_limits(*f.guard, settings_of("notify=off&pause_gpu_temp=abc")),
            "valoare greșită pentru pause_gpu_temp: abc");
  EXPECT_TRUE(f.guard->current_limits().guard);
  EXPECT_TRUE(f.guard->notify_on());
  EXPECT_FALSE(path_exists(conf));
  EXPECT_TRUE(f.kinds().empty());

  // %20 decodes to a space before 85; the value is accepted and written back as 85, in the order
  // the query gave it, under a header line.
  EXPECT_EQ(apply_limits(*f.guard, settings_of("pause_gpu_temp=%2085&notify=off")), "");
  EXPECT_FALSE(f.guard->notify_on());
  EXPECT_EQ(read_test_file(conf),
            "# Limite schimbate din aplicația Orvel (suprascriu orvel.conf). Șterge fișierul ca să revii.\n"
            "pause_gpu_temp = 85\nnotify = off\n");
  // The user's own change is a note in the journal, not an alert to acknowledge.
  EXPECT_TRUE(f.kinds().empty());
  EXPECT_EQ(f.journal(), std::vector<std::string>{"info limits: Limitele au fost schimbate din aplicație."});

  // An empty set still succeeds, rewrites the file and adds a second journal note.
  EXPECT_EQ(apply_limits(*f.guard, settings_of("")), "");  // succeeds, rewrites the file and says so
  EXPECT_EQ(f.journal().size(), 2u);

  EXPECT_EQ(reset_limits(*f.guard), "");
  EXPECT_FALSE(path_exists(conf));
  const std::string status = guard_status_json(*f.guard);
  const size_t cfg = status.find("\"cfg\":");
  const size_t base = status.find(",\"base\":");
  const size_t end = status.find(",\"ram_pct\"");
  // cfg + 6 skips the six characters of "cfg": and base + 8 the eight of ,"base":, so the two
  // compared substrings are the bare settings objects, equal after reset.
  EXPECT_EQ(status.substr(cfg + 6, base - cfg - 6), status.substr(base + 8, end - base - 8));
  EXPECT_EQ(f.journal().back(), "info limits: Limitele au revenit la valorile din orvel.conf.");
  EXPECT_TRUE(f.kinds().empty());
  EXPECT_TRUE(f.guard->notify_on());
}

// What the dashboard states, what limits.conf keeps and what the guard
// applies, before and after a restart, is one value.
TEST(Guard, ALimitIsStoredStatedAndAppliedAsOneValue) {
  GuardFixture f;
  ASSERT_EQ(apply_limits(*f.guard, settings_of("pause_gpu_temp=85.1234567")), "");
  // The status states the limit as it was typed, with all its decimals.
  EXPECT_NE(guard_status_json(*f.guard).find(R"("pause_gpu_temp":"85.1234567")"), std::string::npos);
  EXPECT_NE(read_test_file(f.dir.file("limits.conf")).find("\npause_gpu_temp = 85.1234567\n"), std::string::npos);

  GuardConfig restarted = f.limits;
  // The restarted config is the fixture's settings overlaid with limits.conf, while the base stays
  // f.limits.
  read_limits_conf(limits_conf_path(f.dir.path()), &restarted);
  AlertStore store(f.clock);
  store.load(f.dir.file("alerts-2.jsonl"), 4);
  Guard fresh(restarted, f.limits, store, f.dir.path(), f.events, "pc1", f.clock);
  EXPECT_NE(guard_status_json(fresh).find(R"("pause_gpu_temp":"85.1234567")"), std::string::npos);
  // Each reading is held 31 s; 85.12345669 is just under the limit and raises nothing, so it also
  // breaks the hold before the equal reading.
  for (double reading : {85.12345669, 85.1234567}) {
    f.now += 1;
    guard_evaluate(fresh, temps(kNaN, reading));
    f.now += 30;
    guard_evaluate(fresh, temps(kNaN, reading));
  }
  const std::vector<Alert> alerts = store.alerts();
  ASSERT_EQ(alerts.size(), 1u);  // only the reading at the limit
  EXPECT_EQ(alerts[0].text,
            "Placa video e la 85,1235°C de 30 s (limita 85,1234567°C). Închide programele grele sau verifică "
            "răcirea.");
}

// A save that fails is told to the user and written in the journal; the
// limits stay in force until the agent stops.
TEST(Guard, ALimitsSaveThatFailsIsAnsweredAndJournaled) {
  GuardFixture f;
  // The failed save's line is read back from the fixture's journal below.
  ProblemLogScope problems(f.events, f.clock);
  EventLog lost_events(f.dir.file("gone/events.jsonl"));
  // The state folder "gone" does not exist, so limits.conf cannot be saved there.
  Guard lost(GuardConfig{}, GuardConfig{}, f.store, f.dir.file("gone"), lost_events, "pc1", f.clock);
  const std::string error = apply_limits(lost, settings_of("notify=off"));
  EXPECT_EQ(error.rfind("Limitele noi se aplică până la oprirea agentului, dar nu au putut fi salvate: ", 0), 0u)
      << error;
  EXPECT_NE(error.find("/gone/limits.conf"), std::string::npos) << error;
  // Despite the failed save, the new settings are in force.
  EXPECT_FALSE(lost.notify_on());
  ASSERT_EQ(f.journal().size(), 1u);
  EXPECT_EQ(f.journal()[0], "warn agent: " + error);
}

// The sampler evaluates while connection threads acknowledge, read the
// status and change the limits, and the peer poller raises its alert. Run
// under ThreadSanitizer this shows the lock order and the data guarded.
TEST(GuardThreads, EvaluateAcknowledgeAndChangeLimitsAtOnce) {
  TempDir dir;
  std::atomic<double> now{kStart};  // one second per pass, so holds and cool-downs complete
  WallFnClock clock([&] { return now.load(); });
  AlertStore store(clock);
  store.load(dir.file("alerts.jsonl"), 4);
  GuardConfig limits;
  // A 2 s hold and a 5 s cool-down let the 10-pass hot and cool runs both trip and resolve.
  limits.pause_after_s = 2;
  limits.resume_after_s = 5;
  EventLog events(dir.file("events.jsonl"));
  Guard guard(limits, limits, store, dir.path(), events, "pc1", clock);
  std::atomic<bool> stop{false};
  constexpr int kPasses = 300;

  std::thread sampler([&] {
    for (int i = 0; i < kPasses; ++i) {
      now = now + 1;
      // The CPU is 120 for 10 passes, then 40 for 10, in a 20-pass cycle.
      GuardInputs in = temps(i % 20 < 10 ? 120 : 40);
      in.mem_total = 100;
      // Memory is 1 % free except at each 40th pass, when 50 % free resolves the alert.
      in.mem_avail = (i % 40 == 0) ? 50 : 1;
      // "/" is full on every third pass and nearly empty otherwise.
      in.filesystems = {{"/", i % 3 == 0 ? 99.0 : 10.0}};
      guard_evaluate(guard, in);
    }
    stop = true;
  });
  std::thread acker([&] {
    while (!stop) {
      // AckTarget{} with no fields set is passed on every loop, interleaving acknowledgements with
      // the sampler's writes.
      store.ack(AckTarget{});
      (void)store.unacked_count();
      (void)store.to_text();
    }
  });
  std::thread dashboard([&] {
    for (int i = 0; !stop; ++i) {
      (void)guard_status_json(guard);
      (void)store.to_json();
      // Every 10 iterations the memory limit switches between 10 and 5, and every 50 the limits
      // are reset.
      if (i % 10 == 0) apply_limits(guard, settings_of(i % 20 == 0 ? "ram_alert_pct=10" : "ram_alert_pct=5"));
      if (i % 50 == 0) reset_limits(guard);
    }
  });
  std::thread poller([&] {
    StorePeerAlerts sink(store);
    const Peer lab{"lab", "http://10.0.0.2:7878"};
    PeerState state;
    std::vector<DesktopNote> notes;
    for (int i = 0; !stop; ++i) {
      // The flag argument is true on one poll in eight, and notifications_on is asked of the guard
      // on every poll.
      apply_peer_poll(lab, &state, i % 8 == 7, "", notifications_on(&guard, limits), &sink, &notes);
    }
  });
  sampler.join();
  acker.join();
  dashboard.join();
  poller.join();

  int hot = 0, ram = 0;
  for (const Alert& a : store.alerts()) {
    hot += to_text(a.kind) == "hot:cpu";
    ram += to_text(a.kind) == "ram";
  }
  // Each sampler cycle yields at least one CPU and one memory alert despite the other threads.
  EXPECT_GT(hot, 0);
  EXPECT_GT(ram, 0);
  // The file holds the same complete list as memory.
  AlertStore reread(clock);
  // A store reloaded from the file must match memory, so writes from all threads left a complete
  // file.
  reread.load(dir.file("alerts.jsonl"), 4);
  EXPECT_EQ(reread.to_json(), store.to_json());
}

}  // namespace
}  // namespace orvel::agent
