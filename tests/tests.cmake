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
