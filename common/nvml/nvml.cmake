# The NVML binding, compiled once: orvel_nvml reads telemetry (both programs
# link it); orvel_nvml_clocks adds clock locking and reset, linked by
# orvel-gpu alone.
add_library(orvel_nvml STATIC common/nvml/nvml_lib.cc)
target_link_libraries(orvel_nvml PUBLIC orvel_common)
add_library(orvel_nvml_clocks STATIC common/nvml/nvml_clocks.cc)
target_link_libraries(orvel_nvml_clocks PUBLIC orvel_nvml)
