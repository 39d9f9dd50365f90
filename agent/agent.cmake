# orveld: the collectors, sampler and report (agent/metrics) and the service
# around them (agent). Sources are listed one by one.
add_library(orvel_agent_metrics STATIC
  agent/metrics/host_api.cc)
target_link_libraries(orvel_agent_metrics PUBLIC orvel_common)

# The service around the collectors.
add_library(orvel_agent STATIC
  agent/http_client.cc
  agent/peers.cc)
target_link_libraries(orvel_agent PUBLIC orvel_agent_metrics orvel_common)
