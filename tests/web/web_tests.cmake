# The page's tests that are not GoogleTest suites (included from tests/tests.cmake).

# The page's pure functions under Node's test runner.
add_test(NAME page_logic
  COMMAND sh -c "command -v node >/dev/null || { echo 'node is not installed: skipped'; exit 77; }; exec node --test \"$0\""
          ${CMAKE_CURRENT_SOURCE_DIR}/web/page_logic_test.js)
set_tests_properties(page_logic PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120
                     ENVIRONMENT ORVEL_STRESS_KINDS_JS=${ORVEL_STRESS_KINDS_JS})
add_test(NAME dashboard_logic
  COMMAND sh -c "command -v node >/dev/null || { echo 'node is not installed: skipped'; exit 77; }; exec node --test \"$0\""
          ${CMAKE_CURRENT_SOURCE_DIR}/web/dashboard_logic_test.js)
set_tests_properties(dashboard_logic PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120
                     ENVIRONMENT ORVEL_STRESS_KINDS_JS=${ORVEL_STRESS_KINDS_JS})
add_test(NAME unit_summary_logic
  COMMAND sh -c "command -v node >/dev/null || { echo 'node is not installed: skipped'; exit 77; }; exec node --test \"$0\""
          ${CMAKE_CURRENT_SOURCE_DIR}/web/unit_summary_test.js)
set_tests_properties(unit_summary_logic PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)

# The page's flows in headless Chromium, driven by Selenium from Debian's own
# python3 (the python3 first on PATH may lack the Debian modules). Not in the
# ThreadSanitizer build, which runs only the suites of threaded code. The
# flows against the fake servers run none of our compiled code, so they run
# in the plain build only; those against the real programs in both others.
if(NOT ORVEL_SANITIZE STREQUAL "tsan")
if(ORVEL_SANITIZE STREQUAL "")
add_test(NAME browser_page_flows
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/browser/page_flows.py
          --page ${ORVEL_PAGE_HTML} --icon ${CMAKE_SOURCE_DIR}/tester/web/icon.svg
          --header-file ${CMAKE_SOURCE_DIR}/common/api_header.h
          --artifacts ${CMAKE_BINARY_DIR}/browser-artifacts)
set_tests_properties(browser_page_flows PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 600 COST 75)
endif()

# The same page against the real orvel-gpu, each flow with its own tester,
# data folder and the simulated CUDA driver and NVML (or none of them).
add_test(NAME browser_real_flows
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/browser/real_flows.py
          --exe $<TARGET_FILE:orvel-gpu>
          --sim-cuda ${CMAKE_BINARY_DIR}/sim/cuda --sim-nvml ${CMAKE_BINARY_DIR}/sim/nvml/default
          --header-file ${CMAKE_SOURCE_DIR}/common/api_header.h
          --artifacts ${CMAKE_BINARY_DIR}/browser-artifacts)
set_tests_properties(browser_real_flows PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 600 COST 50)

# The agent's dashboard against a fake agent with scripted peers.
if(ORVEL_SANITIZE STREQUAL "")
add_test(NAME browser_dashboard_flows
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/browser/dash_flows.py
          --page ${ORVEL_DASHBOARD_HTML} --web ${CMAKE_SOURCE_DIR}/agent/web
          --golden ${CMAKE_CURRENT_SOURCE_DIR}/agent/golden/report_full.json
          --artifacts ${CMAKE_BINARY_DIR}/browser-artifacts)
set_tests_properties(browser_dashboard_flows PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 600 COST 75)
endif()

# The dashboard against the real orveld (and a second one as a peer), with
# the simulated NVML; its tester flow lets the agent start orvel-gpu on the
# tester's fixed port, so it holds that port's lock.
add_test(NAME browser_dashboard_real_flows
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/browser/real_dash_flows.py
          --exe $<TARGET_FILE:orveld>
          --sim-nvml ${CMAKE_BINARY_DIR}/sim/nvml/default --sim-cuda ${CMAKE_BINARY_DIR}/sim/cuda
          --artifacts ${CMAKE_BINARY_DIR}/browser-artifacts)
set_tests_properties(browser_dashboard_real_flows PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 900 COST 40
                     RESOURCE_LOCK tester_port_7880)
endif()
