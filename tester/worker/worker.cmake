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

# Speed comparison of the RAM and disk tests (bench/run_cpu_ram_disk.sh runs
# it; the test suite does not).
add_executable(orvel_bench_cpu_ram_disk ${CMAKE_SOURCE_DIR}/bench/cpu_ram_disk_bench.cc)
target_link_libraries(orvel_bench_cpu_ram_disk PRIVATE orvel_worker)
