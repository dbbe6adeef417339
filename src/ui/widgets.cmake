# Reusable widgets and small windows: the check-box combo box, the password and
# progress dialogs, the file-queue drawer, About and Help, the prompt seam, the
# wheel guard and column fitting of controls and lists, and the images every
# window shows.
target_sources(quorvex_ui PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/FlagBox.h
    ${CMAKE_CURRENT_LIST_DIR}/FlagBox.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PasswordDialog.h
    ${CMAKE_CURRENT_LIST_DIR}/PasswordDialog.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ProgressDialog.h
    ${CMAKE_CURRENT_LIST_DIR}/ProgressDialog.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Drawer.h
    ${CMAKE_CURRENT_LIST_DIR}/Drawer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/AboutDialog.h
    ${CMAKE_CURRENT_LIST_DIR}/AboutDialog.cpp
    ${CMAKE_CURRENT_LIST_DIR}/HelpDialog.h
    ${CMAKE_CURRENT_LIST_DIR}/HelpDialog.cpp
    ${CMAKE_CURRENT_LIST_DIR}/WindowLook.h
    ${CMAKE_CURRENT_LIST_DIR}/WindowLook.cpp
    ${CMAKE_CURRENT_LIST_DIR}/UiPrompts.h
    ${CMAKE_CURRENT_LIST_DIR}/UiPrompts.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MessageBoxes.h
    ${CMAKE_CURRENT_LIST_DIR}/MessageBoxes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LongMessageBox.h
    ${CMAKE_CURRENT_LIST_DIR}/LongMessageBox.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DroppedPaths.h
    ${CMAKE_CURRENT_LIST_DIR}/DroppedPaths.cpp
    ${CMAKE_CURRENT_LIST_DIR}/WheelGuard.h
    ${CMAKE_CURRENT_LIST_DIR}/WheelGuard.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ColumnFit.h
    ${CMAKE_CURRENT_LIST_DIR}/ColumnFit.cpp
)

# The images live in one resource file, compiled into an object library whose
# objects go straight into every executable that links quorvex_ui: inside a
# static library the resource's self-registering initialiser would otherwise be
# dropped by the linker, since nothing calls into it.
add_library(quorvex_images OBJECT ${PROJECT_SOURCE_DIR}/resources/quorvex.qrc)
set_target_properties(quorvex_images PROPERTIES AUTORCC ON AUTOMOC OFF AUTOUIC OFF)
target_link_libraries(quorvex_images PRIVATE Qt6::Core)
target_link_libraries(quorvex_ui INTERFACE $<TARGET_OBJECTS:quorvex_images>)
add_dependencies(quorvex_ui quorvex_images)
