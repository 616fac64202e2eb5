# sonterra_embed(<output.cpp> NAMESPACE <ns> FUNCTION <name> BASE <dir> FILES <relative paths>)
# Writes a C++ source that compiles the files into the program (the assembler's .incbin, so
# large files cost nothing at configure time) and defines
#     std::span<const sonterra::EmbeddedFile> <ns>::<name>();
# listing them in the given order. The output is regenerated when a file changes.
function(sonterra_embed output)
    cmake_parse_arguments(ARG "" "NAMESPACE;FUNCTION;BASE" "FILES" ${ARGN})
    set(body "#include \"core/embedded.h\"\n\n")
    set(table "")
    set(index 0)
    foreach(file IN LISTS ARG_FILES)
        set(symbol "sonterra_embedded_${ARG_FUNCTION}_${index}")
        set(path "${ARG_BASE}/${file}")
        string(APPEND body "asm(\".section .rodata\\n\"\n    \".global ${symbol}\\n\"\n"
                           "    \"${symbol}:\\n\"\n    \".incbin \\\"${path}\\\"\\n\"\n"
                           "    \".global ${symbol}_end\\n\"\n    \"${symbol}_end:\\n\"\n"
                           "    \".byte 0\\n\"\n    \".previous\\n\");\n"
                           "extern \"C\" const char ${symbol}[];\nextern \"C\" const char ${symbol}_end[];\n\n")
        string(APPEND table "        {\"${file}\", {${symbol}, static_cast<std::size_t>(${symbol}_end - ${symbol})}},\n")
        math(EXPR index "${index} + 1")
    endforeach()
    string(APPEND body "namespace ${ARG_NAMESPACE} {\n\n"
                       "std::span<const sonterra::EmbeddedFile> ${ARG_FUNCTION}() {\n"
                       "    static const sonterra::EmbeddedFile files[] = {\n${table}    };\n"
                       "    return files;\n}\n\n}  // namespace ${ARG_NAMESPACE}\n")
    file(GENERATE OUTPUT ${output} CONTENT "${body}")
    set(depends "")
    foreach(file IN LISTS ARG_FILES)
        list(APPEND depends "${ARG_BASE}/${file}")
    endforeach()
    set_source_files_properties(${output} PROPERTIES OBJECT_DEPENDS "${depends}" GENERATED TRUE)
endfunction()
