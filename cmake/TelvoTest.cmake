# telvo_add_test(NAME SOURCES a.cpp ... LIBS lib ... [LOCKS lock ...] [TIMEOUT s] [LABELS l ...])
# Every test gets a working directory of its own under the build tree and runs headless.
#
# Where the build may make namespaces (root, as on CI), every test runs in private IPC, mount and
# network namespaces with a devpts instance of its own: fixed ports, loopback addresses, X displays,
# pty numbers and the single-instance keys are its own, so the locks are not needed and checkouts
# tested side by side do not disturb each other. Elsewhere (no root) the tests share the machine's
# and the locks keep those that would collide apart.
if(NOT DEFINED TELVO_TEST_NAMESPACES)
  execute_process(COMMAND unshare -i -n -m -- sh ${CMAKE_CURRENT_LIST_DIR}/testns.sh true
    RESULT_VARIABLE _telvo_ns_rc OUTPUT_QUIET ERROR_QUIET)
  if(_telvo_ns_rc EQUAL 0)
    set(_telvo_ns ON)
  else()
    set(_telvo_ns OFF)
  endif()
  set(TELVO_TEST_NAMESPACES ${_telvo_ns} CACHE BOOL "Run each test in private IPC, mount and network namespaces")
endif()
if(TELVO_TEST_NAMESPACES)
  set(TELVO_TEST_LAUNCHER unshare -i -n -m -- sh ${CMAKE_CURRENT_LIST_DIR}/testns.sh)
else()
  set(TELVO_TEST_LAUNCHER)
endif()

# A build under AddressSanitizer: its shadow memory and its own fatal-signal handlers stand in a
# crash-dump handler's way, so the tests that crash a program on purpose are skipped there.
string(TOUPPER "${CMAKE_BUILD_TYPE}" _telvo_bt)
if("${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${_telvo_bt}} ${CMAKE_EXE_LINKER_FLAGS}" MATCHES
   "-fsanitize=[^ ]*address")
  set(TELVO_TEST_ASAN ON)
else()
  set(TELVO_TEST_ASAN OFF)
endif()

# A test's TIMEOUT is about the longest it takes on a loaded 2-core machine; ctest ends it only
# after TELVO_TEST_TIMEOUT_SCALE times that (20 minutes at most, unless TIMEOUT asks for more),
# so the limit stops a hang and never a slow run. Under AddressSanitizer everything is slower.
if(TELVO_TEST_ASAN)
  set(_telvo_scale 8)
else()
  set(_telvo_scale 4)
endif()
set(TELVO_TEST_TIMEOUT_SCALE ${_telvo_scale} CACHE STRING
  "Times a test's TIMEOUT that ctest waits before it ends the test")

function(_telvo_timeout name seconds)
  math(EXPR limit "${seconds} * ${TELVO_TEST_TIMEOUT_SCALE}")
  if(limit GREATER 1200)
    set(limit 1200)
  endif()
  if(limit LESS seconds)
    set(limit ${seconds})
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${limit})
endfunction()

function(telvo_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LOCKS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} telvo_testsupport Qt5::Test)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  set(wd ${CMAKE_BINARY_DIR}/testwd/${name})
  file(MAKE_DIRECTORY ${wd})
  add_test(NAME ${name} COMMAND ${TELVO_TEST_LAUNCHER} $<TARGET_FILE:${name}> WORKING_DIRECTORY ${wd})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  _telvo_timeout(${name} ${T_TIMEOUT})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_QUICK_BACKEND=software;TELVO_BUILD_DIR=${CMAKE_BINARY_DIR};TELVO_SOURCE_DIR=${CMAKE_SOURCE_DIR};QT_QUICK_CONTROLS_STYLE=Material")
  if(T_LOCKS AND NOT TELVO_TEST_NAMESPACES)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${T_LOCKS}")
  endif()
  _telvo_private_tmp(${name} ${wd} "${T_LOCKS}")
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()

# The program's single-instance keys are named after files in the temporary directory; a
# program test in another namespace that removes and makes them again would change the keys
# under this one, so such tests get a temporary directory of their own.
function(_telvo_private_tmp name wd locks)
  if(TELVO_TEST_NAMESPACES AND "instance" IN_LIST locks)
    set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT "TELVO_TEST_TMP=${wd}/tmp")
  endif()
endfunction()

# telvo_add_script_test(NAME COMMAND cmd args... [LOCKS ...] [TIMEOUT s])
# For end-to-end checks written as scripts (python3 against the built program and simulators).
function(telvo_add_script_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "COMMAND;LOCKS;LABELS" ${ARGN})
  set(wd ${CMAKE_BINARY_DIR}/testwd/${name})
  file(MAKE_DIRECTORY ${wd})
  add_test(NAME ${name} COMMAND ${TELVO_TEST_LAUNCHER} ${T_COMMAND} WORKING_DIRECTORY ${wd})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 180)
  endif()
  _telvo_timeout(${name} ${T_TIMEOUT})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_QUICK_BACKEND=software;TELVO_BUILD_DIR=${CMAKE_BINARY_DIR};TELVO_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  if(T_LOCKS AND NOT TELVO_TEST_NAMESPACES)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${T_LOCKS}")
  endif()
  _telvo_private_tmp(${name} ${wd} "${T_LOCKS}")
endfunction()
