# orveld: the collectors, sampler and report (agent/metrics) and the service
# around them (agent). Sources are listed one by one.
include(${CMAKE_SOURCE_DIR}/common/nvml/nvml.cmake)
add_library(orvel_agent_metrics STATIC
  agent/metrics/battery.cc
  agent/metrics/cpu_cache.cc
  agent/metrics/cpu_freq.cc
  agent/metrics/cpu_list.cc
  agent/metrics/cpu_topology.cc
  agent/metrics/cpuinfo.cc
  agent/metrics/dmi.cc
  agent/metrics/energy.cc
  agent/metrics/event_log.cc
  agent/metrics/host_api.cc
  agent/metrics/insights.cc
  agent/metrics/meminfo.cc
  agent/metrics/nvml_gpu_source.cc
  agent/metrics/once.cc
  agent/metrics/os_release.cc
  agent/metrics/proc_stat.cc
  agent/metrics/processes.cc
  agent/metrics/report.cc
  agent/metrics/sampler.cc
  agent/metrics/sys_text.cc
  agent/metrics/system_collectors.cc
  agent/metrics/system_info.cc
  agent/metrics/uptime.cc)
target_link_libraries(orvel_agent_metrics PUBLIC orvel_nvml orvel_common)

# The agent itself: configuration, sampling loop, HTTP service and client,
# entry point.
add_library(orvel_agent STATIC
  agent/agent_app.cc
  agent/agent_state.cc
  agent/alert_routes.cc
  agent/alert_store.cc
  agent/config.cc
  agent/cpu_cores.cc
  agent/guard.cc
  agent/guard_config.cc
  agent/history_json.cc
  agent/http_client.cc
  agent/http_service.cc
  agent/metrics_pass.cc
  agent/peer_alert.cc
  agent/peers.cc
  agent/sample_loop.cc)
target_link_libraries(orvel_agent PUBLIC orvel_agent_metrics orvel_common)

add_executable(orveld agent/main.cc)
target_link_libraries(orveld PRIVATE orvel_agent)
