# Timing and soak programs: one program per source, run by hand (they print
# their figures). Not part of the default build, so the test builds stay
# short: `cmake --build <dir> --target benches` builds them all. The GPU
# benches run the real worker against the simulated driver of tests/sim.
add_custom_target(benches)

# Speed comparison of the RAM and disk tests (bench/run_cpu_ram_disk.sh runs
# it; the test suite does not).
add_executable(orvel_bench_cpu_ram_disk EXCLUDE_FROM_ALL bench/cpu_ram_disk_bench.cc)
target_link_libraries(orvel_bench_cpu_ram_disk PRIVATE orvel_worker)

foreach(name http_soak_bench gpu_stress_bench gpu_measure_bench)
  add_executable(${name} EXCLUDE_FROM_ALL bench/${name}.cc)
  target_link_libraries(${name} PRIVATE orvel_tester)
  add_dependencies(benches ${name})
endforeach()
add_dependencies(benches orvel_bench_cpu_ram_disk)

# The real orvel-gpu under slow and non-reading clients on loopback.
add_executable(tester_hostile_bench EXCLUDE_FROM_ALL bench/tester_hostile_bench.cc)
target_link_libraries(tester_hostile_bench PRIVATE orvel_tester orvel_test_support)
target_compile_definitions(tester_hostile_bench PRIVATE ORVEL_GPU_EXE="$<TARGET_FILE:orvel-gpu>")
add_dependencies(tester_hostile_bench orvel-gpu)
add_dependencies(benches tester_hostile_bench)

# The real orveld under idle and slow connections that reconnect when dropped.
add_executable(agent_hostile_bench EXCLUDE_FROM_ALL bench/agent_hostile_bench.cc)
target_link_libraries(agent_hostile_bench PRIVATE orvel_tester orvel_test_support)
target_compile_definitions(agent_hostile_bench PRIVATE ORVELD_EXE="$<TARGET_FILE:orveld>")
add_dependencies(agent_hostile_bench orveld)
add_dependencies(benches agent_hostile_bench)

# CPU time of the agent's sampling passes.
add_executable(agent_pass_bench EXCLUDE_FROM_ALL bench/agent_pass_bench.cc)
target_link_libraries(agent_pass_bench PRIVATE orvel_agent_sampling)
add_dependencies(benches agent_pass_bench)

foreach(bench gpu_stress_bench gpu_measure_bench)
  target_compile_definitions(${bench} PRIVATE
    ORVEL_GPU_EXE="$<TARGET_FILE:orvel-gpu>"
    SIM_CUDA_DIR="${CMAKE_BINARY_DIR}/sim/cuda")
  add_dependencies(${bench} orvel-gpu orvel_sim_cuda)
endforeach()

# A worker flooding its output through the Runner: memory, run file and state
# answer sizes (the scripted stand-in worker of the tests plays the flood).
add_executable(runner_flood_bench EXCLUDE_FROM_ALL bench/runner_flood_bench.cc)
target_link_libraries(runner_flood_bench PRIVATE orvel_tester)
target_compile_definitions(runner_flood_bench PRIVATE ORVEL_FAKE_WORKER_EXE="$<TARGET_FILE:orvel_fake_worker>")
add_dependencies(runner_flood_bench orvel_fake_worker)
add_dependencies(benches runner_flood_bench)

# The real orveld proxying a peer whose every answer is almost 8 MiB: its
# resident memory idle, under the attack and after it.
add_executable(agent_proxy_memory_bench EXCLUDE_FROM_ALL bench/agent_proxy_memory_bench.cc)
target_link_libraries(agent_proxy_memory_bench PRIVATE orvel_common orvel_test_support)
target_compile_definitions(agent_proxy_memory_bench PRIVATE ORVELD_EXE="$<TARGET_FILE:orveld>")
add_dependencies(agent_proxy_memory_bench orveld)
add_dependencies(benches agent_proxy_memory_bench)

# The core-map answers of both programs over a 32 MB cores.jsonl: first and
# repeated answers with the CoresLedger, beside the tail read before it.
add_executable(cores_answer_bench EXCLUDE_FROM_ALL bench/cores_answer_bench.cc)
target_link_libraries(cores_answer_bench PRIVATE orvel_tester orvel_agent)
add_dependencies(benches cores_answer_bench)
