# orvel-gpu: the runner and web app (orvel_tester) over the worker, and the
# program that is both.
include(${CMAKE_SOURCE_DIR}/tester/worker/worker.cmake)

add_library(orvel_tester STATIC
  tester/data/cores_answer.cc
  tester/data/run_store.cc
  tester/http/web_api.cc
  tester/http/web_app.cc
  tester/plan/catalog.cc
  tester/plan/machine.cc
  tester/plan/step.cc
  tester/probe/probe_drives.cc
  tester/probe/probe_info.cc
  tester/runner/child_process.cc
  tester/runner/event_budget.cc
  tester/runner/run_files.cc
  tester/runner/run_outcome.cc
  tester/runner/run_stats.cc
  tester/runner/runner.cc
  tester/runner/runner_core_map.cc
  tester/runner/runner_fold.cc
  tester/runner/runner_monitor.cc
  tester/runner/runner_probe.cc
  tester/runner/runner_step.cc
  tester/runner/shared_call.cc
  tester/terminal_progress.cc
  tester/tester_app.cc
  tester/tester_version.cc)
target_link_libraries(orvel_tester PUBLIC orvel_worker orvel_nvml_clocks orvel_common)

add_executable(orvel-gpu tester/main.cc)
target_link_libraries(orvel-gpu PRIVATE orvel_tester)

# The web app's page and icon: the sources in tester/web are joined into one
# self-contained document and compiled into orvel_tester (tester/http/web_assets.h).
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(ORVEL_WEB_DIR ${CMAKE_SOURCE_DIR}/tester/web)
set(ORVEL_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
# The joined page as a file, for the browser tests.
set(ORVEL_PAGE_HTML ${ORVEL_GENERATED_DIR}/tester_page.html)
# The page's script files, in the order index.html names them; the pure ones
# first, then those that touch the document.
set(ORVEL_WEB_SCRIPTS
    ${CMAKE_SOURCE_DIR}/common/web/words.js ${CMAKE_SOURCE_DIR}/common/web/news.js ${CMAKE_SOURCE_DIR}/common/web/test_groups.js
    ${CMAKE_SOURCE_DIR}/common/web/reasons.js ${CMAKE_SOURCE_DIR}/common/web/sm_tested.js ${CMAKE_SOURCE_DIR}/common/web/run_estimate.js
    ${CMAKE_SOURCE_DIR}/common/web/capped_runs.js ${CMAKE_SOURCE_DIR}/common/web/unit_summary.js
    ${ORVEL_WEB_DIR}/format.js ${ORVEL_WEB_DIR}/run_view.js
    ${ORVEL_WEB_DIR}/core_map.js
    ${CMAKE_SOURCE_DIR}/common/web/dom.js ${ORVEL_WEB_DIR}/page.js ${ORVEL_WEB_DIR}/api.js ${ORVEL_WEB_DIR}/dialogs.js
    ${ORVEL_WEB_DIR}/setup.js ${ORVEL_WEB_DIR}/run_panel.js ${ORVEL_WEB_DIR}/history.js ${ORVEL_WEB_DIR}/cores.js ${ORVEL_WEB_DIR}/main.js)
list(TRANSFORM ORVEL_WEB_SCRIPTS PREPEND --script= OUTPUT_VARIABLE ORVEL_WEB_SCRIPT_ARGS)
file(MAKE_DIRECTORY ${ORVEL_GENERATED_DIR})
add_custom_command(
  OUTPUT ${ORVEL_GENERATED_DIR}/web_assets.cc ${ORVEL_PAGE_HTML}
  COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/common/web/build_page.py
          --src ${ORVEL_WEB_DIR} --header ${CMAKE_SOURCE_DIR}/common/api_header.h
          --assets-header tester/http/web_assets.h
          ${ORVEL_WEB_SCRIPT_ARGS} --define ORVEL_ALL_SM_STRESS_KINDS=${ORVEL_STRESS_KINDS_JS}
          --out-html ${ORVEL_PAGE_HTML} --out-cc ${ORVEL_GENERATED_DIR}/web_assets.cc
  DEPENDS ${CMAKE_SOURCE_DIR}/common/web/build_page.py ${ORVEL_WEB_DIR}/index.html ${ORVEL_WEB_DIR}/style.css
          ${ORVEL_WEB_SCRIPTS} ${ORVEL_WEB_DIR}/icon.svg ${CMAKE_SOURCE_DIR}/common/api_header.h
          ${ORVEL_STRESS_KINDS_JS}
  COMMENT "Joining the tester page"
  VERBATIM)
target_sources(orvel_tester PRIVATE ${ORVEL_GENERATED_DIR}/web_assets.cc)
