# The archive browser: the file tree, the log viewer, the browser window and the
# main window's View Archive request.
target_sources(quorvex_ui PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/ExplorerTreeView.h
    ${CMAKE_CURRENT_LIST_DIR}/ExplorerTreeView.cpp
    ${CMAKE_CURRENT_LIST_DIR}/logView.h
    ${CMAKE_CURRENT_LIST_DIR}/logView.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ExplorerView.h
    ${CMAKE_CURRENT_LIST_DIR}/ExplorerView.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MainWindowViewArchive.cpp
)

# The windows' headers include their generated forms (ui_*.h); tests and other
# users of the library include those headers too, so they need the folder
# where the forms are generated.
target_include_directories(quorvex_ui INTERFACE
    $<BUILD_INTERFACE:$<TARGET_PROPERTY:quorvex_ui,BINARY_DIR>/quorvex_ui_autogen/include>)
