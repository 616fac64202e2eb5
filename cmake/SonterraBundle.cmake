# sonterra_bundle(<output.js> ENTRY <module.js> SOURCES <files...>)
# Bundles an ES module and everything it imports into one classic script: an IIFE in strict
# mode, written by esbuild (fetched by scripts/fetch-npm). A source map is written beside the
# output (<output>.map) for the tests and for reading stack traces; the script does not point
# to it, and nothing serves it. SOURCES are the files the bundle is rebuilt after.
include(SonterraEmbed)

set(SONTERRA_ESBUILD ${PROJECT_SOURCE_DIR}/third_party/esbuild/bin/esbuild)

function(sonterra_bundle output)
    cmake_parse_arguments(ARG "" "ENTRY" "SOURCES" ${ARGN})
    if(NOT EXISTS ${SONTERRA_ESBUILD})
        message(FATAL_ERROR
            "esbuild is not in ${SONTERRA_ESBUILD}: run scripts/fetch-npm "
            "(scripts/setup runs it) and configure again")
    endif()
    get_filename_component(name ${output} NAME)
    add_custom_command(OUTPUT ${output}
        COMMAND ${SONTERRA_ESBUILD} ${ARG_ENTRY} --bundle --format=iife --charset=utf8
                "--banner:js=\"use strict\";" --sourcemap=external --outfile=${output}
                --log-level=warning --log-override:import-is-undefined=error
        DEPENDS ${ARG_SOURCES} ${SONTERRA_ESBUILD}
        COMMENT "Bundling ${name}" VERBATIM)
endfunction()

# sonterra_bridge(<target> TRANSPORT <transporte.js> NAMESPACE <ns>)
# The page's bridge (src/ui/ponte.js) over one host's transport, bundled and compiled into the
# library <target>, where <ns>::bridge_files() lists its one file, ponte.js.
function(sonterra_bridge target)
    cmake_parse_arguments(ARG "" "TRANSPORT;NAMESPACE" "" ${ARGN})
    set(dir ${CMAKE_CURRENT_BINARY_DIR}/ponte)
    sonterra_bundle(${dir}/ponte.js ENTRY ${ARG_TRANSPORT}
        SOURCES ${ARG_TRANSPORT} ${PROJECT_SOURCE_DIR}/src/ui/ponte.js)
    sonterra_embed(${CMAKE_CURRENT_BINARY_DIR}/bridge_files.cpp
        NAMESPACE ${ARG_NAMESPACE} FUNCTION bridge_files BASE ${dir} FILES ponte.js)
    add_custom_target(${target}_bridge DEPENDS ${dir}/ponte.js)
    target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/bridge_files.cpp)
    add_dependencies(${target} ${target}_bridge)
endfunction()
