# Per-source build settings of the worker.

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
