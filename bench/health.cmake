# The health check's round trip on the metrics port, alone and behind a thousand idle connections.
if(TARGET benchmark::benchmark)
  add_executable(bench_health health_bench.cc)
  target_link_libraries(bench_health PRIVATE smshost_core benchmark::benchmark Threads::Threads)
endif()
