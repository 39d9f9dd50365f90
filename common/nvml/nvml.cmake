# The NVML binding is built once per program: orvel-gpu's copy can lock GPU
# clocks (orvel_nvml_clocks), the agent's copy (orvel_nvml) has no locking
# operations at all.
include_guard(GLOBAL)
foreach(variant orvel_nvml orvel_nvml_clocks)
  add_library(${variant} STATIC ${CMAKE_SOURCE_DIR}/common/nvml/nvml_lib.cc)
  target_link_libraries(${variant} PUBLIC orvel_common)
endforeach()
target_compile_definitions(orvel_nvml_clocks PUBLIC ORVEL_NVML_CLOCKS=1)
