# cmake -DTARGET=... -DWORK=... -DSEEDS=... -DFOUND=... -DSECONDS=... -P run.cmake
# Runs one fuzz target for SECONDS over its seeds (and the crashes kept in FOUND), writing what
# it finds new into WORK; fails on any crash, leak, sanitizer report or hung input.
file(MAKE_DIRECTORY ${WORK})
set(corpora ${WORK} ${SEEDS})
if(EXISTS ${FOUND})
    list(APPEND corpora ${FOUND})
endif()
get_filename_component(name ${TARGET} NAME)
# libFuzzer ends without the targets' exit handlers: their scratch files go in a folder of the
# run's own, removed here.
set(scratch ${WORK}/../${name}-tmp)
file(REMOVE_RECURSE ${scratch})
file(MAKE_DIRECTORY ${scratch})
execute_process(
    COMMAND ${CMAKE_COMMAND} -E env TMPDIR=${scratch} ${TARGET} -max_total_time=${SECONDS} -timeout=20 -rss_limit_mb=2048
            -max_len=65536 -print_final_stats=1 -artifact_prefix=${WORK}/../${name}- ${corpora}
    RESULT_VARIABLE status)
file(REMOVE_RECURSE ${scratch})
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${name} failed (${status}); the input is kept next to ${WORK}")
endif()
