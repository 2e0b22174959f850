# The large-input benchmark: trelm as a child process on files of up to a
# million strings. Included from bench/CMakeLists.txt.
add_executable(large_input_bench ${CMAKE_CURRENT_LIST_DIR}/large_input_bench.cpp)
target_link_libraries(large_input_bench PRIVATE trelm_sequence trelm_sampler)
target_compile_definitions(large_input_bench PRIVATE TRELM_BINARY="$<TARGET_FILE:trelm>")
add_dependencies(large_input_bench trelm)
