# Built-in keys of the program. Every build that is to read the same archives and
# settings must be configured with the same values; the defaults live here only.
set(QUORVEX_HEADER_KEY      "QvHeaderKey2008"  CACHE STRING "Key string of the archive header fields (15 characters)")
set(QUORVEX_FILE_FIELD_KEY  "QvFieldKey2008"   CACHE STRING "Key string of the archive file fields (14 characters)")
set(QUORVEX_LOG_KEY         "QvLogEventKey008" CACHE STRING "Key string of the archive event log (16 characters)")
set(QUORVEX_SETTINGS_KEY    "QvSettings8"      CACHE STRING "Key string of the stored passphrase (11 characters)")
set(QUORVEX_PRESET_PASSWORD "QvPresetPass2008" CACHE STRING "Password an archive object holds before one is set (16 characters)")
set(QUORVEX_IV_FILL_BYTE    "42"               CACHE STRING "Byte that fills every cipher initialisation vector (0 to 255)")
set(QUORVEX_ORGANIZATION_DOMAIN "quorvex.zolvane.invalid" CACHE STRING "Organization domain of the settings store")

function(quorvex_require_length var expected)
    string(LENGTH "${${var}}" actual)
    if(NOT actual EQUAL expected)
        message(FATAL_ERROR "${var} must be exactly ${expected} characters long, got ${actual}")
    endif()
    if("${${var}}" MATCHES "[\"\\\\]")
        message(FATAL_ERROR "${var} may not hold a double quote or a backslash")
    endif()
endfunction()

quorvex_require_length(QUORVEX_HEADER_KEY 15)
quorvex_require_length(QUORVEX_FILE_FIELD_KEY 14)
quorvex_require_length(QUORVEX_LOG_KEY 16)
quorvex_require_length(QUORVEX_SETTINGS_KEY 11)
quorvex_require_length(QUORVEX_PRESET_PASSWORD 16)

if(NOT QUORVEX_IV_FILL_BYTE MATCHES "^[0-9]+$" OR QUORVEX_IV_FILL_BYTE GREATER 255)
    message(FATAL_ERROR "QUORVEX_IV_FILL_BYTE must be a whole number from 0 to 255, got '${QUORVEX_IV_FILL_BYTE}'")
endif()

set(QUORVEX_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_SOURCE_DIR}/src/quorvex_config.h.in ${QUORVEX_GENERATED_DIR}/quorvex_config.h @ONLY)
