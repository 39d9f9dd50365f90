# orveld: the collectors, sampler and report (agent/metrics) and the service
# around them (agent). Sources are listed one by one.
include(${CMAKE_SOURCE_DIR}/common/nvml/nvml.cmake)
add_library(orvel_agent_metrics STATIC
  agent/metrics/energy.cc
  agent/metrics/event_log.cc
  agent/metrics/host_api.cc
  agent/metrics/insights.cc
  agent/metrics/nvml_gpu_source.cc
  agent/metrics/once.cc
  agent/metrics/report.cc
  agent/metrics/sampler.cc
  agent/metrics/system_collectors.cc)
target_link_libraries(orvel_agent_metrics PUBLIC orvel_nvml orvel_common)

# The service around the collectors.
add_library(orvel_agent STATIC
  agent/http_client.cc
  agent/peers.cc)
target_link_libraries(orvel_agent PUBLIC orvel_agent_metrics orvel_common)

add_executable(orveld agent/main.cc)
target_link_libraries(orveld PRIVATE orvel_agent_metrics)
