# Build helpers shared by every folder.

# rv_warnings(target) - the system's own code builds without warnings; with RV_WERROR (the presets and CI) a warning
# fails the build. Errors are caught by value by design, so GCC's catch-value warning is off (other compilers lack it).
function(rv_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra $<$<CXX_COMPILER_ID:GNU>:-Wno-catch-value>
                                             $<$<BOOL:${RV_WERROR}>:-Werror>)
endfunction()

# rv_test_binary(name SOURCES... LIBS... [SLOW patterns...] [PROPERTIES...]) - one GoogleTest binary per folder, run
# by CTest with the clock and locale the tests expect; PROPERTIES adds test properties (such as a resource lock).
# Its tests carry the label "unit", those matching a SLOW pattern (a GoogleTest filter such as Suite.Name or Suite.*)
# the label "slow" instead, and those of a suite whose name ends in "FaultSweep" (every API call of an operation failed
# in turn, tests/support/FaultSweep.h) the label "faultsweep", so that "ctest -L unit" runs the quick ones; the
# end-to-end tests carry "e2e".
function(rv_test_binary name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;SLOW;PROPERTIES" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests
                                             BUILD_RPATH "${RV_PROGRAM_DIR}")
    rv_warnings(${name})
    set(sweep_filter "*FaultSweep.*")
    set(quick_filter "-${sweep_filter}")
    if(ARG_SLOW)
        list(JOIN ARG_SLOW ":" slow_filter)
        set(quick_filter "-${slow_filter}:${sweep_filter}")
        rv_discover_tests(${name} "${slow_filter}-${sweep_filter}" slow ${ARG_PROPERTIES})
    endif()
    rv_discover_tests(${name} ${quick_filter} unit ${ARG_PROPERTIES})
    rv_discover_tests(${name} ${sweep_filter} faultsweep ${ARG_PROPERTIES})
endfunction()

# rv_discover_tests(binary filter label properties...) - the tests of a GoogleTest binary that match filter, each a
# CTest test with the label. Each requires the fixture stage_as_built, whose clean-up checks that the stage stays as
# built (rv_stage_check). Properties that name a fixture of their own (stand_in_processes, of the tests that start
# servers) replace it, as a list of two would be split here; the check is that fixture's clean-up as well.
function(rv_discover_tests name filter label)
    set(stage_fixture FIXTURES_REQUIRED stage_as_built)
    if("FIXTURES_REQUIRED" IN_LIST ARGN)
        set(stage_fixture "")
    endif()
    gtest_discover_tests(${name}
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 60
        TEST_FILTER ${filter}
        PROPERTIES ENVIRONMENT "TZ=UTC"  # one variable only: a list would be split; the presets set the rest
                   TIMEOUT 300
                   LABELS ${label}
                   ${stage_fixture}
                   ${ARGN})
endfunction()

# rv_stage_check() - the test stage.as_built, run after every test of a run (the clean-up of the fixtures that the
# GoogleTest cases and the server tests require): no test wrote a product folder into the stage, which new
# installations are copied from (cmake/StageAsBuilt.cmake).
function(rv_stage_check)
    add_test(NAME stage.as_built
             COMMAND ${CMAKE_COMMAND} -DSTAGE=${CMAKE_BINARY_DIR}/stage -P ${CMAKE_SOURCE_DIR}/cmake/StageAsBuilt.cmake)
    set_tests_properties(stage.as_built PROPERTIES
        FIXTURES_CLEANUP "stage_as_built;stand_in_processes"
        LABELS unit
        TIMEOUT 60)
endfunction()

# rv_benchmark(name SOURCES... LIBS...) - a Google Benchmark program, made only where Google Benchmark is installed;
# built, not run by CTest.
function(rv_benchmark name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    if(NOT benchmark_FOUND)
        return()
    endif()
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark Threads::Threads)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench
                                             BUILD_RPATH "${RV_PROGRAM_DIR}")
    rv_warnings(${name})
endfunction()

# rv_fuzz_target(name SOURCES... LIBS...) - a libFuzzer program in <build>/fuzz, built only with RV_FUZZ and clang
# (scripts/fuzz.sh).
function(rv_fuzz_target name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    if(NOT RV_FUZZ OR NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        return()
    endif()
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz
                                             BUILD_RPATH "${RV_PROGRAM_DIR}")
    rv_warnings(${name})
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
        LABELS e2e
        TIMEOUT ${ARG_TIMEOUT})
endfunction()

include(GoogleTest)
