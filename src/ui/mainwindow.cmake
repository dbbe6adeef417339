# The main window with its requests and Preferences page, and the program itself.
target_sources(quorvex_ui PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/MainWindowClass.h
    ${CMAKE_CURRENT_LIST_DIR}/MainWindowClass.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ArchiveProbe.h
    ${CMAKE_CURRENT_LIST_DIR}/ArchiveProbe.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SystemTray.h
    ${CMAKE_CURRENT_LIST_DIR}/SystemTray.cpp
)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/MainWindowClass.cpp TARGET_DIRECTORY quorvex_ui
    PROPERTIES COMPILE_DEFINITIONS "QUORVEX_VERSION_TEXT=\"${PROJECT_VERSION}\"")

add_executable(quorvex ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(quorvex PRIVATE quorvex_ui)
set_target_properties(quorvex PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${QUORVEX_RUNTIME_DIR})
# The hardware-address tool and the mail script sit beside the program.
add_dependencies(quorvex GetPrimaryMACAddress quorvex_mail_script)
install(TARGETS quorvex RUNTIME DESTINATION bin)
