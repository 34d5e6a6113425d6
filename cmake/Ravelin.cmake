# Build helpers shared by every folder.

# rv_warnings(target) - the system's own code builds without warnings.
function(rv_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Werror -Wno-catch-value)  # errors are caught by value by design
endfunction()

# rv_test_binary(name SOURCES... LIBS... [PROPERTIES...]) - one GoogleTest binary per folder, run by CTest
# with the clock and locale the tests expect; PROPERTIES adds test properties (such as a resource lock).
function(rv_test_binary name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;PROPERTIES" ${ARGN})
    if(NOT ARG_SOURCES)
        return()
    endif()
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests
                                             BUILD_RPATH "${RV_PROGRAM_DIR}")
    rv_warnings(${name})
    gtest_discover_tests(${name}
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 60
        PROPERTIES ENVIRONMENT "TZ=UTC"  # one variable only: a list would be split; the presets set the rest
                   TIMEOUT 300
                   ${ARG_PROPERTIES})
endfunction()

# rv_benchmark(name SOURCES... LIBS...) - a Google Benchmark program; built, not run by CTest.
function(rv_benchmark name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    if(NOT benchmark_FOUND OR NOT ARG_SOURCES)
        return()
    endif()
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark Threads::Threads)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench
                                             BUILD_RPATH "${RV_PROGRAM_DIR}")
endfunction()

# rv_server_test(NAME name COMMAND command... [PYTHON_PATH folder...] [TIMEOUT seconds]) - an end-to-end test that runs
# stand-in servers: one server at a time (they time out under load otherwise), and a check after the last such test
# that none of their processes is left. Python finds the shared end-to-end helpers of tests/support, and the modules
# of the folders given (relative to the source tree), through PYTHONPATH; no script edits its own search path.
function(rv_server_test)
    cmake_parse_arguments(ARG "" "NAME;TIMEOUT" "COMMAND;PYTHON_PATH" ${ARGN})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    set(python_path ${CMAKE_SOURCE_DIR}/tests/support)
    foreach(folder ${ARG_PYTHON_PATH})
        list(APPEND python_path ${CMAKE_SOURCE_DIR}/${folder})
    endforeach()
    string(REPLACE ";" ":" python_path "${python_path}")
    add_test(NAME ${ARG_NAME} COMMAND ${ARG_COMMAND})
    set(environment TZ=UTC LC_ALL=C RV_BUILD_DIR=${CMAKE_BINARY_DIR} RV_SOURCE_DIR=${CMAKE_SOURCE_DIR}
                    PYTHONPATH=${python_path})
    set_tests_properties(${ARG_NAME} PROPERTIES
        ENVIRONMENT "${environment}"
        RESOURCE_LOCK stand_in_server
        FIXTURES_REQUIRED stand_in_processes
        TIMEOUT ${ARG_TIMEOUT})
endfunction()

include(GoogleTest)
