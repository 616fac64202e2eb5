# cmake -DOUTPUT=<file> -DSOURCES=<file|file|...> -P join_script.cmake
# Joins the page's script sources, in the order given, into the one served script. They share
# one scope, closed to the rest of the page.
string(REPLACE "|" ";" SOURCES "${SOURCES}")
set(text "// Built from src/ui/script/; edit those files, not this one.\n(() => {\n\"use strict\";\n")
foreach(source IN LISTS SOURCES)
    file(READ ${source} body)
    get_filename_component(name ${source} NAME)
    string(APPEND text "\n// ---- ${name}\n\n${body}")
endforeach()
string(APPEND text "})();\n")
file(WRITE ${OUTPUT}.tmp "${text}")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
