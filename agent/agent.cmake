# orveld: the collectors, sampler and report (agent/metrics) and the service
# around them (agent). Sources are listed one by one.
add_library(orvel_agent_metrics STATIC
  agent/metrics/host_api.cc)
target_link_libraries(orvel_agent_metrics PUBLIC orvel_common)

# The agent itself: configuration, sampling loop, HTTP service and client,
# entry point.
add_library(orvel_agent STATIC
  agent/agent_app.cc
  agent/agent_state.cc
  agent/config.cc
  agent/history_json.cc
  agent/http_client.cc
  agent/http_service.cc
  agent/peers.cc
  agent/sample_loop.cc)
target_link_libraries(orvel_agent PUBLIC orvel_agent_metrics orvel_common)
