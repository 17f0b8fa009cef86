# Throughput of the service log writers against the bare write() calls of a line.
if(TARGET benchmark::benchmark)
  add_executable(bench_log log_bench.cc)
  target_link_libraries(bench_log PRIVATE sptavrel_host test_fixtures_log benchmark::benchmark
                        Threads::Threads)
endif()
