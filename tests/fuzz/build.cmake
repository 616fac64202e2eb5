# cmake -DSOURCE=... -DBUILD=... -DCXX=... -DCC=... -DGENERATOR=... [-DLAUNCHER=...] -P build.cmake
# Configures the fuzz sub-build once and builds its targets (again, when sources changed).
if(NOT EXISTS ${BUILD}/CMakeCache.txt)
    set(launcher "")
    if(LAUNCHER)
        set(launcher -DCMAKE_CXX_COMPILER_LAUNCHER=${LAUNCHER} -DCMAKE_C_COMPILER_LAUNCHER=${LAUNCHER})
    endif()
    execute_process(
        COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${BUILD} -G ${GENERATOR}
            # Light optimisation and line tables only: quicker to build, and every report
            # still names its lines.
            -DCMAKE_BUILD_TYPE=RelWithDebInfo
            "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only"
            "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only"
            -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_C_COMPILER=${CC} ${launcher}
            -DSONTERRA_TESTS=OFF -DSONTERRA_BENCH=OFF -DSONTERRA_FUZZ_TARGETS=ON
        RESULT_VARIABLE configured)
    if(NOT configured EQUAL 0)
        file(REMOVE ${BUILD}/CMakeCache.txt)
        message(FATAL_ERROR "the fuzz sub-build could not be configured")
    endif()
endif()
# CMAKE_BUILD_PARALLEL_LEVEL in the environment sets the jobs; otherwise one per core.
if(DEFINED ENV{CMAKE_BUILD_PARALLEL_LEVEL})
    set(jobs $ENV{CMAKE_BUILD_PARALLEL_LEVEL})
else()
    cmake_host_system_information(RESULT jobs QUERY NUMBER_OF_LOGICAL_CORES)
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD} --target sonterra_fuzz_targets
                        --parallel ${jobs}
                RESULT_VARIABLE built)
if(NOT built EQUAL 0)
    message(FATAL_ERROR "the fuzz targets could not be built")
endif()
