# sonterra_test(<name> SOURCES ... LIBS ... [LABELS ...] [REAL_TIME <suite> ...] [WRAPPER <program>])
# One GoogleTest executable per component; every test case becomes a CTest test.
# The suites named under REAL_TIME play sound through a sink that runs on the wall clock; they run
# alone, so that the other tests cannot starve them of the processor and bend what they hear.
# A WRAPPER (dbus-run-session, say) runs each test case inside it.
function(sonterra_test name)
    cmake_parse_arguments(ARG "" "WRAPPER" "SOURCES;LIBS;LABELS;REAL_TIME" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} sonterra_test_support GTest::gtest GTest::gtest_main
        GTest::gmock)
    if(ARG_WRAPPER)
        set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR ${ARG_WRAPPER})
    endif()
    target_compile_definitions(${name} PRIVATE
        SONTERRA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
        SONTERRA_BINARY_DIR="${PROJECT_BINARY_DIR}")
    if(NOT ARG_LABELS)
        set(ARG_LABELS unit)
    endif()
    if(NOT ARG_REAL_TIME)
        gtest_discover_tests(${name}
            DISCOVERY_MODE PRE_TEST
            PROPERTIES LABELS "${ARG_LABELS}")
    else()
        list(TRANSFORM ARG_REAL_TIME APPEND ".*")
        list(JOIN ARG_REAL_TIME ":" real_time)
        gtest_discover_tests(${name}
            DISCOVERY_MODE PRE_TEST
            TEST_FILTER "-${real_time}"
            PROPERTIES LABELS "${ARG_LABELS}")
        gtest_discover_tests(${name}
            DISCOVERY_MODE PRE_TEST
            TEST_FILTER "${real_time}"
            PROPERTIES LABELS "${ARG_LABELS}" RUN_SERIAL TRUE)
    endif()
endfunction()
