# Send round trips per second through libTavrelWebservice.so against the simulator, beside the
# same requests made with plain libcurl.
if(TARGET benchmark::benchmark AND TARGET tavrel-gateway)
  add_executable(bench_gateway ${CMAKE_CURRENT_LIST_DIR}/gateway_bench.cc)
  target_link_libraries(bench_gateway PRIVATE TavrelWebservice test_fixtures_gateway platform_text
                        benchmark::benchmark CURL::libcurl Threads::Threads)
  add_dependencies(bench_gateway tavrel-gateway)
endif()
