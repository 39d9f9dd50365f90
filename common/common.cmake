# The shared layer, one library for both programs: common/ (foundations, the
# HTTP core, JSON, the tester's data-file formats) and, added by
# platform/platform.cmake, platform/ (the only home of OS calls).
add_library(orvel_common STATIC
  common/folders.cc
  common/mountinfo.cc
  common/num_parse.cc
  common/text.cc
  common/wall_clock.cc
  common/http/file_body.cc
  common/http/http_message.cc
  common/http/http_server.cc
  common/http/request_head.cc
  common/http/url.cc
  common/json/flat_json.cc
  common/json/json_check.cc
  common/json/json_writer.cc
  common/tester_data/data_files.cc
  common/tester_data/line_files.cc
  common/tester_data/records.cc
  common/tester_data/smmap.cc)
target_link_libraries(orvel_common PUBLIC Threads::Threads ${CMAKE_DL_LIBS})

include(${CMAKE_SOURCE_DIR}/common/nvml/nvml.cmake)
