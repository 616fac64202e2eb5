# cmake -DSOURCE=<tree> -DCLANG_FORMAT=<program> -P check_cpp_format.cmake
# Fails, naming each place, when a C++ source differs from what clang-format makes of it. The
# files are found when the check runs, so that a new one is checked without configuring again.
# Layouts kept by hand (a generated table) are fenced in the file by "clang-format off".
set(patterns)
foreach(folder src tests tools bench)
    foreach(extension h cpp inc)
        list(APPEND patterns ${SOURCE}/${folder}/*.${extension})
    endforeach()
endforeach()
file(GLOB_RECURSE sources LIST_DIRECTORIES false ${patterns})
list(LENGTH sources count)
if(count EQUAL 0)
    message(FATAL_ERROR "no C++ sources under ${SOURCE}")
endif()
execute_process(COMMAND ${CLANG_FORMAT} --dry-run -Werror ${sources}
    WORKING_DIRECTORY ${SOURCE} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "C++ sources not in the project's layout (above); "
        "clang-format -i on them puts them right")
endif()
message(STATUS "${count} C++ sources in the project's layout")
