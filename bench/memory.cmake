# Peak memory of storing and extracting a large file: qv-memory-bench stores
# and extracts generated files of 64 MiB and 512 MiB and prints peak resident
# memory after each step. Build it without the sanitizers to read real numbers.
add_executable(qv-memory-bench ${CMAKE_CURRENT_LIST_DIR}/memory_bench.cpp)
target_link_libraries(qv-memory-bench PRIVATE quorvex_engine)
set_target_properties(qv-memory-bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${QUORVEX_RUNTIME_DIR})
