# orveld: the collectors, sampler and report (agent/metrics) and the service
# around them (agent). Sources are listed one by one.
add_library(orvel_agent_metrics STATIC
  agent/metrics/block_devices.cc
  agent/metrics/diskstats.cc
  agent/metrics/disks.cc
  agent/metrics/host_api.cc
  agent/metrics/hwmon.cc
  agent/metrics/mount_space.cc
  agent/metrics/network.cc
  agent/metrics/other_gpus.cc
  agent/metrics/pci_ids.cc
  agent/metrics/rapl.cc
  agent/metrics/sensor_readings.cc
  agent/metrics/sensors.cc
  agent/metrics/sensors_file.cc
  agent/metrics/sysfs_path.cc
  agent/metrics/sysfs_value.cc
  agent/metrics/thermal_zones.cc)
target_link_libraries(orvel_agent_metrics PUBLIC orvel_common)
