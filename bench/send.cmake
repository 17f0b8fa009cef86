# Send pipeline throughput beside a plain loop of the same database and HTTP calls.
if(TARGET benchmark::benchmark AND TARGET send_test_rig)
  add_executable(bench_send ${CMAKE_CURRENT_LIST_DIR}/send_bench.cc)
  target_link_libraries(bench_send PRIVATE send_test_rig benchmark::benchmark PostgreSQL::PostgreSQL
                        CURL::libcurl)
endif()
