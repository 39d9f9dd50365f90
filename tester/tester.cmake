# orvel-gpu: the runner and web app (orvel_tester) over the worker, and the
# program that is both.
include(${CMAKE_SOURCE_DIR}/tester/worker/worker.cmake)

add_library(orvel_tester STATIC
  tester/catalog.cc
  tester/child_process.cc
  tester/cores_answer.cc
  tester/probe_drives.cc
  tester/probe_info.cc
  tester/event_budget.cc
  tester/machine.cc
  tester/run_files.cc
  tester/run_outcome.cc
  tester/run_stats.cc
  tester/run_store.cc
  tester/runner.cc
  tester/runner_core_map.cc
  tester/runner_fold.cc
  tester/runner_monitor.cc
  tester/runner_probe.cc
  tester/runner_step.cc
  tester/shared_call.cc
  tester/step.cc
  tester/terminal_progress.cc
  tester/tester_app.cc
  tester/tester_version.cc
  tester/web_api.cc
  tester/web_app.cc)
target_link_libraries(orvel_tester PUBLIC orvel_worker orvel_nvml_clocks orvel_common)

add_executable(orvel-gpu tester/main.cc)
target_link_libraries(orvel-gpu PRIVATE orvel_tester)

# The web app's page and icon: the sources in tester/web are joined into one
# self-contained document and compiled into orvel_tester (tester/web_assets.h).
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(ORVEL_WEB_DIR ${CMAKE_SOURCE_DIR}/tester/web)
set(ORVEL_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
# The joined page as a file, for the browser tests.
set(ORVEL_PAGE_HTML ${ORVEL_GENERATED_DIR}/tester_page.html)
file(MAKE_DIRECTORY ${ORVEL_GENERATED_DIR})
add_custom_command(
  OUTPUT ${ORVEL_GENERATED_DIR}/web_assets.cc ${ORVEL_PAGE_HTML}
  COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/common/web/build_page.py
          --src ${ORVEL_WEB_DIR} --header ${CMAKE_SOURCE_DIR}/common/api_header.h
          --out-html ${ORVEL_PAGE_HTML} --out-cc ${ORVEL_GENERATED_DIR}/web_assets.cc
  DEPENDS ${CMAKE_SOURCE_DIR}/common/web/build_page.py ${ORVEL_WEB_DIR}/index.html ${ORVEL_WEB_DIR}/style.css
          ${ORVEL_WEB_DIR}/app.js ${ORVEL_WEB_DIR}/icon.svg ${CMAKE_SOURCE_DIR}/common/api_header.h
  COMMENT "Joining the tester page"
  VERBATIM)
target_sources(orvel_tester PRIVATE ${ORVEL_GENERATED_DIR}/web_assets.cc)
