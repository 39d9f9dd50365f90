# The shared layers, each a library that may use only those below it (the
# includes are checked by tests/layers_test.py):
#   orvel_base      parsing only, no I/O (common/base): text, numbers,
#                   /proc/meminfo, the mount table, enum texts;
#   orvel_platform  every OS call, every file read and write
#                   (platform/platform.cmake);
#   orvel_common    what both programs share above the OS: folders, the
#                   wall clock, the HTTP core, JSON, the tester's data files
#                   (and, in common/nvml/nvml.cmake, the NVML binding).
add_library(orvel_base STATIC
  common/base/meminfo.cc
  common/base/mountinfo.cc
  common/base/num_parse.cc
  common/base/text.cc)

include(${CMAKE_SOURCE_DIR}/platform/platform.cmake)

add_library(orvel_common STATIC
  common/folders.cc
  common/wall_clock.cc
  common/http/file_body.cc
  common/http/http_message.cc
  common/http/http_server.cc
  common/http/request_head.cc
  common/http/url.cc
  common/json/flat_json.cc
  common/json/json_check.cc
  common/json/json_shorten.cc
  common/json/json_writer.cc
  common/tester_data/cores_ledger.cc
  common/tester_data/data_files.cc
  common/tester_data/line_files.cc
  common/tester_data/records.cc
  common/tester_data/smmap.cc)
target_link_libraries(orvel_common PUBLIC orvel_platform)

include(${CMAKE_SOURCE_DIR}/common/nvml/nvml.cmake)
