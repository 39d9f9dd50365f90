# The platform layer: every call into the operating system. It may use the
# parsing helpers of orvel_base and nothing else of ours.
add_library(orvel_platform STATIC
  platform/admin.cc
  platform/append_record.cc
  platform/atomic_file.cc
  platform/cpu_affinity.cc
  platform/disk_file.cc
  platform/dynlib.cc
  platform/exit_now.cc
  platform/fd_io.cc
  platform/heap_trim.cc
  platform/host_facts.cc
  platform/host_name.cc
  platform/local_time.cc
  platform/make_folders.cc
  platform/memory_blocks.cc
  platform/memory_status.cc
  platform/process.cc
  platform/process_tuning.cc
  platform/quit_signals.cc
  platform/small_file.cc
  platform/socket.cc
  platform/tcp_client.cc
  platform/unique_fd.cc
  platform/write_probe.cc)
target_link_libraries(orvel_platform PUBLIC orvel_base Threads::Threads ${CMAKE_DL_LIBS})
