# The mail hand-off script: a POSIX shell script run as /bin/sh mailfile ARCHIVE,
# copied beside the executable at build time and installed there.
set(QUORVEX_MAIL_SCRIPT ${QUORVEX_UTILITIES_DIR}/mailfile)
add_custom_command(
    OUTPUT ${QUORVEX_MAIL_SCRIPT}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${QUORVEX_UTILITIES_DIR}
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/mailfile ${QUORVEX_MAIL_SCRIPT}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/mailfile
    COMMENT "Copying the mail hand-off script into utilities/")
add_custom_target(quorvex_mail_script ALL DEPENDS ${QUORVEX_MAIL_SCRIPT})

install(PROGRAMS mailfile DESTINATION bin/utilities)
