include(${CMAKE_SOURCE_DIR}/common/nvml/nvml.cmake)
target_link_libraries(orvel_tester PUBLIC orvel_nvml_clocks)
