# The worker side of orvel-gpu: one test step in a child process.
add_library(orvel_worker STATIC
  tester/worker/cpu_calibrate.cc
  tester/worker/cpu_tests.cc
  tester/worker/cpu_worker.cc
  tester/worker/cpu_workloads.cc
  tester/worker/cuda_api.cc
  tester/worker/disk_pattern.cc
  tester/worker/disk_test.cc
  tester/worker/gpu_context.cc
  tester/worker/gpu_info.cc
  tester/worker/gpu_kernels.cc
  tester/worker/gpu_pcie.cc
  tester/worker/gpu_perf.cc
  tester/worker/gpu_stress.cc
  tester/worker/gpu_vram.cc
  tester/worker/gpu_worker.cc
  tester/worker/line_protocol.cc
  tester/worker/line_sink.cc
  tester/worker/ram_test.cc
  tester/worker/worker_args.cc
  tester/worker/worker_tests.cc)
target_link_libraries(orvel_worker PUBLIC orvel_common)

# Per-source build settings.
# The CPU workloads' hashes must not depend on the compiler contracting
# multiply-adds (g++ does by default); the workload calls fma explicitly.
set_source_files_properties(
  ${CMAKE_SOURCE_DIR}/tester/worker/cpu_workloads.cc
  PROPERTIES COMPILE_OPTIONS "-ffp-contract=off;-fno-fast-math")

# The RAM and disk pattern loops rely on the vectoriser.
set_source_files_properties(
  ${CMAKE_SOURCE_DIR}/tester/worker/ram_test.cc
  ${CMAKE_SOURCE_DIR}/tester/worker/disk_pattern.cc
  PROPERTIES COMPILE_OPTIONS "-O3")

# The PTX modules of the og_ kernels, compiled into the worker as text.
set(ORVEL_PTX_GEN_DIR ${CMAKE_BINARY_DIR}/generated/ptx)
foreach(arch 52 70 80)
  set(ptx ${CMAKE_SOURCE_DIR}/tester/worker/kernels/og_sm${arch}.ptx)
  set(gen ${ORVEL_PTX_GEN_DIR}/ptx_sm${arch}.cc)
  add_custom_command(
    OUTPUT ${gen}
    COMMAND ${CMAKE_COMMAND} -DPTX_FILE=${ptx} -DSYMBOL=kPtxSm${arch} -DOUTPUT=${gen}
            -P ${CMAKE_SOURCE_DIR}/tester/worker/embed_ptx.cmake
    DEPENDS ${ptx} ${CMAKE_SOURCE_DIR}/tester/worker/embed_ptx.cmake
    COMMENT "Embedding og_sm${arch}.ptx"
    VERBATIM)
  target_sources(orvel_worker PRIVATE ${gen})
endforeach()

# The page's list of all-SM stress kinds, taken from the registry of worker
# tests when the page is built (the --define of common/web/build_page.py).
add_executable(orvel_page_stress_kinds tester/worker/page_stress_kinds.cc)
target_link_libraries(orvel_page_stress_kinds PRIVATE orvel_worker)
set(ORVEL_STRESS_KINDS_JS ${CMAKE_BINARY_DIR}/generated/all_sm_stress_kinds.js)
add_custom_command(
  OUTPUT ${ORVEL_STRESS_KINDS_JS}
  COMMAND orvel_page_stress_kinds ${ORVEL_STRESS_KINDS_JS}
  DEPENDS orvel_page_stress_kinds
  COMMENT "Listing the all-SM stress kinds for the page"
  VERBATIM)
