# The service log: the library's writers and the file handling.
sptavrel_add_test(test_common_log
  SOURCES service_log_test.cc log_text_test.cc log_batch_test.cc
  LIBS test_fixtures_log sptavrel_host
  TSAN
  ENV TZ=UTC)
