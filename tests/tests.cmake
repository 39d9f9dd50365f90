# The page's Node and browser tests.
include(${CMAKE_CURRENT_SOURCE_DIR}/web/web_tests.cmake)

# The simulated CUDA driver: the folders of its variants (each holds a
# libcuda.so.1) and the probe program that loads it in a fresh process.
target_compile_definitions(orvel_tests PRIVATE
  SIM_CUDA_DIR="${CMAKE_BINARY_DIR}/sim/cuda"
  SIM_CUDA_NO_OCC_DIR="${CMAKE_BINARY_DIR}/sim/cuda-noocc"
  SIM_CUDA_NO_TEX_DIR="${CMAKE_BINARY_DIR}/sim/cuda-notex"
  ORVEL_CUDA_PROBE_EXE="$<TARGET_FILE:orvel_cuda_probe>")
add_dependencies(orvel_tests orvel_sim_cuda orvel_sim_cuda_noocc orvel_sim_cuda_notex
                 orvel_cuda_probe)
# The simulator's PTX reader and kernel table, for tests of the modules.
target_sources(orvel_tests PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/sim/cuda/ptx_parse.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/sim/cuda/kernel_table.cc)

# Where the CUDA toolkit is installed, our own driver declarations are checked
# against its header (in that one test file only).
find_path(ORVEL_CUDA_TOOLKIT_INCLUDE cuda.h PATHS /usr/local/cuda/include NO_DEFAULT_PATH)
if(ORVEL_CUDA_TOOLKIT_INCLUDE)
  set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/cuda_abi_test.cc PROPERTIES
    COMPILE_OPTIONS "-isystem;${ORVEL_CUDA_TOOLKIT_INCLUDE}"
    COMPILE_DEFINITIONS ORVEL_HAVE_CUDA_H)
endif()

# Timing and soak programs under bench/: one program per source, run by hand
# (they print their figures). Not part of the default build, so the test
# builds stay short: `cmake --build <dir> --target benches` builds them all.
add_custom_target(benches)
file(GLOB ORVEL_BENCH_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/bench/*.cc)
list(REMOVE_ITEM ORVEL_BENCH_SOURCES ${CMAKE_SOURCE_DIR}/bench/cpu_ram_disk_bench.cc
     ${CMAKE_SOURCE_DIR}/bench/agent_pass_bench.cc)
foreach(src ${ORVEL_BENCH_SOURCES})
  get_filename_component(name ${src} NAME_WE)
  add_executable(${name} EXCLUDE_FROM_ALL ${src})
  target_link_libraries(${name} PRIVATE orvel_tester)
  add_dependencies(benches ${name})
endforeach()
add_dependencies(benches orvel_bench_cpu_ram_disk)
add_executable(agent_pass_bench EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/agent_pass_bench.cc)
target_link_libraries(agent_pass_bench PRIVATE orvel_agent_metrics)
add_dependencies(benches agent_pass_bench)

# The GPU benches run the real worker against the simulated driver.
foreach(bench gpu_stress_bench gpu_measure_bench)
  target_compile_definitions(${bench} PRIVATE
    ORVEL_GPU_EXE="$<TARGET_FILE:orvel-gpu>"
    SIM_CUDA_DIR="${CMAKE_BINARY_DIR}/sim/cuda")
  add_dependencies(${bench} orvel-gpu orvel_sim_cuda)
endforeach()

# The scenario-driven stand-in for the worker used by the runner's tests.
add_executable(orvel_fake_worker ${CMAKE_CURRENT_SOURCE_DIR}/fakes/fake_worker.cc)
add_dependencies(orvel_tests orvel_fake_worker)
target_compile_definitions(orvel_tests PRIVATE ORVEL_FAKE_WORKER_EXE="$<TARGET_FILE:orvel_fake_worker>")
