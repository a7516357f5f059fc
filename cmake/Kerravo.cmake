# Adds every direct sub-folder of DIR that has a CMakeLists.txt, so that a new
# test area, peer or benchmark folder needs no edit elsewhere.
function(kerravo_add_subdirectories dir)
  file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}/${dir} ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*)
  list(SORT children)
  foreach(child ${children})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/${child}/CMakeLists.txt)
      add_subdirectory(${dir}/${child})
    endif()
  endforeach()
endfunction()

# kerravo_library(NAME FOLDER DEPS ...): one static library made of every
# source file below FOLDER (relative to src/), linked to DEPS.
function(kerravo_library name folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${CMAKE_SOURCE_DIR}/src/${folder}/*.cpp ${CMAKE_SOURCE_DIR}/src/${folder}/*.h)
  list(FILTER sources INCLUDE REGEX "\\.(cpp|h)$")
  set(compiled ${sources})
  list(FILTER compiled INCLUDE REGEX "\\.cpp$")
  if(compiled)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    kerravo_use_pch(${name})
  else()
    # A layer with nothing in it yet still carries its dependencies.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# kerravo_ccache_pch(TARGET): the compiler cache takes the compiles of a target
# with a precompiled header only when told that its macros and time stamps may
# be taken as they are.
function(kerravo_ccache_pch target)
  if(KERRAVO_CCACHE AND CMAKE_CXX_COMPILER_LAUNCHER STREQUAL KERRAVO_CCACHE)
    set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER
      "${CMAKE_COMMAND};-E;env;CCACHE_SLOPPINESS=pch_defines,time_macros;${KERRAVO_CCACHE}")
  endif()
endfunction()

# kerravo_use_pch(TARGET): the libraries' and peers' sources take the
# precompiled header of kerravo_pch (the top CMakeLists.txt).
function(kerravo_use_pch target)
  target_precompile_headers(${target} REUSE_FROM kerravo_pch)
  kerravo_ccache_pch(${target})
endfunction()

# The test programs' own code compiles at -O1: it drives the libraries (built
# with the build's flags) and gains nothing from -O2, which takes a quarter
# longer to compile it.
set(KERRAVO_TEST_COMPILE_OPTIONS -O1)

# kerravo_test_executable(NAME SOURCES...): a test program with the tests'
# shared precompiled header (tests/CMakeLists.txt).
function(kerravo_test_executable name)
  add_executable(${name} ${ARGN})
  target_compile_options(${name} PRIVATE ${KERRAVO_TEST_COMPILE_OPTIONS})
  target_precompile_headers(${name} REUSE_FROM kerravo_test_pch)
  kerravo_ccache_pch(${name})
endfunction()

# The environment every test runs with: where the fixtures, the built programs
# and the checkout lie (support/run_task.h).
macro(kerravo_test_paths out)
  set(${out}
    "KERRAVO_SHARED_DIR=${KERRAVO_SHARED_DIR};KERRAVO_BIN_DIR=${CMAKE_BINARY_DIR}/bin;KERRAVO_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endmacro()

# The prefix of a test command that runs the program after it in a network
# namespace of its own with only loopback up, where one can be made: what the
# programs it starts look up outside (the client's IP check) reaches nothing
# beyond this machine. (No semicolons in the script: it is a CMake list.)
set(KERRAVO_LOOPBACK_ONLY sh -c [=[
    if unshare -rn true 2>/dev/null
    then
      exec unshare -rn sh -c 'ip link set lo up && exec "$0" "$@"' "$0" "$@"
    fi
    exec "$0" "$@"
  ]=])

# kerravo_add_test(NAME SOURCES ... LIBS ... [LOOPBACK_ONLY | WATCH_OUTSIDE]):
# one GoogleTest executable run by CTest. LOOPBACK_ONLY for one that starts
# the client itself; WATCH_OUTSIDE for one that puts the application's
# services together in the process with local peers in place of the outside
# ones: it fails when anything tried to leave the machine
# (tests/support/outside_watch.sh).
function(kerravo_add_test name)
  cmake_parse_arguments(ARG "LOOPBACK_ONLY;WATCH_OUTSIDE" "" "SOURCES;LIBS" ${ARGN})
  kerravo_test_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE kerravo_test_support ${ARG_LIBS})
  if(ARG_LOOPBACK_ONLY)
    add_test(NAME ${name} COMMAND ${KERRAVO_LOOPBACK_ONLY} $<TARGET_FILE:${name}>)
  elseif(ARG_WATCH_OUTSIDE)
    add_test(NAME ${name} COMMAND ${PROJECT_SOURCE_DIR}/tests/support/outside_watch.sh $<TARGET_FILE:${name}>)
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  kerravo_test_paths(paths)
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;${paths}"
    TIMEOUT 300)
endfunction()

# kerravo_add_screenshot_test(NAME SOURCES ... LIBS ... [SCREEN WxHxD]
#                             [EXECUTABLE target] [FILTER pattern]): grabs windows to
# PNG files under build/screenshots. Needs a real X server: runs under xvfb-run
# when it is installed, else the test skips itself. EXECUTABLE reuses a test
# executable built elsewhere (with FILTER naming its screenshot tests).
function(kerravo_add_screenshot_test name)
  cmake_parse_arguments(ARG "" "SCREEN;EXECUTABLE;FILTER" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_SCREEN)
    set(ARG_SCREEN 1280x800x24)
  endif()
  if(ARG_EXECUTABLE)
    set(exe ${ARG_EXECUTABLE})
  else()
    set(exe ${name})
    kerravo_test_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE kerravo_test_qml ${ARG_LIBS})
  endif()
  set(args)
  if(ARG_FILTER)
    set(args --gtest_filter=${ARG_FILTER})
  endif()
  add_test(NAME ${name}
    COMMAND sh -c "if command -v xvfb-run >/dev/null 2>&1; then exec xvfb-run -a -s '-screen 0 ${ARG_SCREEN}' \"$0\" \"$@\"; else QT_QPA_PLATFORM=offscreen exec \"$0\" \"$@\"; fi"
            $<TARGET_FILE:${exe}> ${args})
  kerravo_test_paths(paths)
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=xcb;${paths}"
    TIMEOUT 300)
endfunction()

# kerravo_add_benchmark(NAME SOURCES ... LIBS ...): one Google Benchmark executable.
function(kerravo_add_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE kerravo_bench_main ${ARG_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()
