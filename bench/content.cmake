# Message content preparation: segmentation and carrier detection throughput.
if(TARGET benchmark::benchmark)
  add_executable(bench_content ${CMAKE_CURRENT_LIST_DIR}/content_bench.cc)
  target_link_libraries(bench_content PRIVATE sptavrel_content benchmark::benchmark)
endif()
