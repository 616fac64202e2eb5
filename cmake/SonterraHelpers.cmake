# sonterra_test(<name> SOURCES ... LIBS ... [LABELS ...])
# One GoogleTest executable per component; every test case becomes a CTest test.
function(sonterra_test name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
    if(NOT ARG_SOURCES)
        return()  # a component whose tests are still being written
    endif()
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
    target_compile_definitions(${name} PRIVATE
        SONTERRA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
        SONTERRA_BINARY_DIR="${PROJECT_BINARY_DIR}")
    if(NOT ARG_LABELS)
        set(ARG_LABELS unit)
    endif()
    gtest_discover_tests(${name}
        DISCOVERY_MODE PRE_TEST
        PROPERTIES LABELS "${ARG_LABELS}")
endfunction()
