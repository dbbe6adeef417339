# qv-bomb-archive: makes an archive's first chunk a bzip2 stream that restores
# to far more than its row claims, for timing how fast extraction refuses it.
add_executable(qv-bomb-archive ${CMAKE_CURRENT_LIST_DIR}/bomb_archive.cpp)
target_link_libraries(qv-bomb-archive PRIVATE quorvex_engine)
set_target_properties(qv-bomb-archive PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${QUORVEX_RUNTIME_DIR})
