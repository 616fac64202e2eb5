# Run by `cmake --install`: writes the desktop entry with the installed program's absolute path
# in Exec and TryExec. The desktop then launches it also when the prefix's bin/ is not on the
# session's PATH (~/.local/bin until the next login), and only the prefix is known here.
#   SONTERRA_ENTRY_TEMPLATE  the configured entry, with @SONTERRA_EXEC@ and @SONTERRA_TRY_EXEC@
#   SONTERRA_ENTRY_NAME      its installed name
get_filename_component(sonterra_prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
set(sonterra_program "${sonterra_prefix}/bin/sonterra")

# TryExec is a plain string; only backslashes need escaping.
string(REPLACE "\\" "\\\\" SONTERRA_TRY_EXEC "${sonterra_program}")

# Exec quotes a path that holds anything but the plainest characters, escaping what is reserved
# inside the quotes; the key file's own escaping then doubles every backslash, and a percent
# sign is written twice, since it starts a field code.
set(SONTERRA_EXEC "${sonterra_program}")
if(SONTERRA_EXEC MATCHES "[^A-Za-z0-9/._+-]")
    foreach(reserved IN ITEMS "\\" "\"" "`" "$")
        string(REPLACE "${reserved}" "\\${reserved}" SONTERRA_EXEC "${SONTERRA_EXEC}")
    endforeach()
    string(REPLACE "\\" "\\\\" SONTERRA_EXEC "\"${SONTERRA_EXEC}\"")
endif()
string(REPLACE "%" "%%" SONTERRA_EXEC "${SONTERRA_EXEC}")

set(sonterra_entry "$ENV{DESTDIR}${sonterra_prefix}/share/applications/${SONTERRA_ENTRY_NAME}")
message(STATUS "Installing: ${sonterra_entry}")
configure_file("${SONTERRA_ENTRY_TEMPLATE}" "${sonterra_entry}" @ONLY)
# So that install_manifest.txt lists it like every other installed file.
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${sonterra_entry}")
