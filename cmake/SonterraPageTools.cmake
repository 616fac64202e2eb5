# The tools that check the page's sources, fetched by scripts/fetch-npm into third_party/:
#   SONTERRA_NODE      the Node.js that runs them: the one fetched when the system's is older
#                      than eslint needs, else the system's own
#   SONTERRA_ESLINT    eslint's command-line script
#   SONTERRA_PRETTIER  prettier's command-line script
set(page_tools ${PROJECT_SOURCE_DIR}/third_party)
if(EXISTS ${page_tools}/node/bin/node)
    set(SONTERRA_NODE ${page_tools}/node/bin/node)
else()
    find_program(SONTERRA_SYSTEM_NODE node REQUIRED)
    set(SONTERRA_NODE ${SONTERRA_SYSTEM_NODE})
endif()
set(SONTERRA_ESLINT ${page_tools}/eslint/node_modules/eslint/bin/eslint.js)
set(SONTERRA_PRETTIER ${page_tools}/prettier/bin/prettier.cjs)
foreach(tool IN ITEMS ${SONTERRA_ESLINT} ${SONTERRA_PRETTIER})
    if(NOT EXISTS ${tool})
        message(FATAL_ERROR
            "${tool} is missing: run scripts/fetch-npm (scripts/setup runs it) and configure again")
    endif()
endforeach()
