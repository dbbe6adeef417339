# qv-bench: the jobs driven from the command line (see bench/README.md)
add_executable(qv-bench ${CMAKE_CURRENT_LIST_DIR}/qv_bench.cpp)
target_link_libraries(qv-bench PRIVATE quorvex_engine)
set_target_properties(qv-bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${QUORVEX_RUNTIME_DIR})
