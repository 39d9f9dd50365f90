# orveld, one library per layer, each linking only the layers below it. The
# link order does not hold the layers apart (an object a library above has
# already pulled in satisfies an upward call); tests/layers_test.py checks
# that every include points down. Sources are listed one by one.

# The agent's infrastructure (agent/core), below every layer: the one clock,
# the stop, the event log, the problem log, the state files' names and their
# reading, the outgoing HTTP client.
add_library(orvel_agent_core STATIC
  agent/core/agent_clock.cc
  agent/core/agent_files.cc
  agent/core/event_log.cc
  agent/core/http_client.cc
  agent/core/problem_log.cc
  agent/core/stop_signal.cc)
target_link_libraries(orvel_agent_core PUBLIC orvel_common)

# The readers (agent/metrics): a pure parser plus a reader under a root
# folder per source, the host seam, the statvfs probe. No state files.
add_library(orvel_agent_metrics STATIC
  agent/metrics/battery.cc
  agent/metrics/block_devices.cc
  agent/metrics/cpu_cache.cc
  agent/metrics/cpu_freq.cc
  agent/metrics/cpu_list.cc
  agent/metrics/cpu_topology.cc
  agent/metrics/cpuinfo.cc
  agent/metrics/disks.cc
  agent/metrics/diskstats.cc
  agent/metrics/dmi.cc
  agent/metrics/host_api.cc
  agent/metrics/hwmon.cc
  agent/metrics/loadavg.cc
  agent/metrics/meminfo.cc
  agent/metrics/mount_space.cc
  agent/metrics/network.cc
  agent/metrics/os_release.cc
  agent/metrics/other_gpus.cc
  agent/metrics/pci_ids.cc
  agent/metrics/proc_stat.cc
  agent/metrics/processes.cc
  agent/metrics/rapl.cc
  agent/metrics/sensor_readings.cc
  agent/metrics/sensors.cc
  agent/metrics/sensors_file.cc
  agent/metrics/simulated_temp.cc
  agent/metrics/sys_text.cc
  agent/metrics/sysfs_path.cc
  agent/metrics/system_info.cc
  agent/metrics/thermal_zones.cc
  agent/metrics/uptime.cc)
target_link_libraries(orvel_agent_metrics PUBLIC orvel_agent_core orvel_common)

# The sampling pass and what it publishes (agent/sampling): the sampler and
# its collectors, the report, insights, energy, the sampler thread's loop,
# the published state.
add_library(orvel_agent_sampling STATIC
  agent/sampling/energy.cc
  agent/sampling/history_json.cc
  agent/sampling/insights.cc
  agent/sampling/nvml_gpu_source.cc
  agent/sampling/once.cc
  agent/sampling/pass_steps.cc
  agent/sampling/published_state.cc
  agent/sampling/rate_keepers.cc
  agent/sampling/report.cc
  agent/sampling/sample_loop.cc
  agent/sampling/sampler.cc
  agent/sampling/system_collectors.cc)
target_link_libraries(orvel_agent_sampling PUBLIC orvel_agent_metrics orvel_nvml orvel_common)

# The rest: alerts and guard (agent/alerts), peers (agent/peers), the HTTP
# service (agent/service), and the composition root in agent/: configuration,
# the glue between the layers, the tester bridge, run_agent.
add_library(orvel_agent STATIC
  agent/alerts/alert_kind.cc
  agent/alerts/alert_level.cc
  agent/alerts/alert_store.cc
  agent/alerts/guard.cc
  agent/alerts/guard_config.cc
  agent/peers/peer_poller.cc
  agent/peers/peer_proxy.cc
  agent/peers/peers.cc
  agent/peers/proxy_slots.cc
  agent/service/alert_routes.cc
  agent/service/cpu_cores.cc
  agent/service/http_service.cc
  agent/service/request_params.cc
  agent/agent_app.cc
  agent/config.cc
  agent/guarded_sampler.cc
  agent/peer_alert.cc
  agent/tester_bridge.cc)
target_link_libraries(orvel_agent PUBLIC orvel_agent_sampling orvel_common)

add_executable(orveld agent/main.cc)
target_link_libraries(orveld PRIVATE orvel_agent)

# The dashboard: the sources in agent/web are joined into one self-contained
# document and compiled in with its icon and manifest (agent/service/dashboard_assets.h).
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(ORVEL_DASHBOARD_DIR ${CMAKE_SOURCE_DIR}/agent/web)
# The joined page as a file, for the browser tests.
set(ORVEL_DASHBOARD_HTML ${CMAKE_BINARY_DIR}/generated/dashboard_page.html)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/generated)
# The dashboard's script files, in the order index.html names them; the pure
# ones first, then those that touch the document.
set(ORVEL_DASHBOARD_SCRIPTS
    ${CMAKE_SOURCE_DIR}/common/web/words.js ${CMAKE_SOURCE_DIR}/common/web/news.js ${CMAKE_SOURCE_DIR}/common/web/test_groups.js
    ${CMAKE_SOURCE_DIR}/common/web/reasons.js ${CMAKE_SOURCE_DIR}/common/web/sm_tested.js ${CMAKE_SOURCE_DIR}/common/web/run_estimate.js ${CMAKE_SOURCE_DIR}/common/web/capped_runs.js ${CMAKE_SOURCE_DIR}/common/web/unit_summary.js
    ${ORVEL_DASHBOARD_DIR}/format.js ${ORVEL_DASHBOARD_DIR}/history.js
    ${ORVEL_DASHBOARD_DIR}/tester_files.js ${ORVEL_DASHBOARD_DIR}/run_state.js ${ORVEL_DASHBOARD_DIR}/limits.js
    ${CMAKE_SOURCE_DIR}/common/web/dom.js ${ORVEL_DASHBOARD_DIR}/page.js ${ORVEL_DASHBOARD_DIR}/requests.js
    ${ORVEL_DASHBOARD_DIR}/lobby.js ${ORVEL_DASHBOARD_DIR}/detail.js ${ORVEL_DASHBOARD_DIR}/tester_panels.js
    ${ORVEL_DASHBOARD_DIR}/dialogs.js ${ORVEL_DASHBOARD_DIR}/main.js)
list(TRANSFORM ORVEL_DASHBOARD_SCRIPTS PREPEND --script= OUTPUT_VARIABLE ORVEL_DASHBOARD_SCRIPT_ARGS)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/generated/dashboard_assets.cc ${ORVEL_DASHBOARD_HTML}
  COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/common/web/build_page.py
          --src ${ORVEL_DASHBOARD_DIR} --origin agent/web --prefix kDashboard --manifest
          --assets-header agent/service/dashboard_assets.h ${ORVEL_DASHBOARD_SCRIPT_ARGS}
          --define ORVEL_ALL_SM_STRESS_KINDS=${ORVEL_STRESS_KINDS_JS}
          --out-html ${ORVEL_DASHBOARD_HTML} --out-cc ${CMAKE_BINARY_DIR}/generated/dashboard_assets.cc
  DEPENDS ${CMAKE_SOURCE_DIR}/common/web/build_page.py ${ORVEL_DASHBOARD_DIR}/index.html
          ${ORVEL_DASHBOARD_DIR}/style.css ${ORVEL_DASHBOARD_SCRIPTS} ${ORVEL_DASHBOARD_DIR}/icon.svg
          ${ORVEL_DASHBOARD_DIR}/manifest.json ${ORVEL_STRESS_KINDS_JS}
  COMMENT "Joining the dashboard page"
  VERBATIM)
add_library(orvel_agent_web STATIC ${CMAKE_BINARY_DIR}/generated/dashboard_assets.cc)
target_link_libraries(orvel_agent PUBLIC orvel_agent_web)
