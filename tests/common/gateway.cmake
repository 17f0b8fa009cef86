# The digest, carrier flags, local address and network check of the common unit.
sptavrel_add_test(test_common_gateway
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/untpub_gateway_test.cc
          ${CMAKE_SOURCE_DIR}/tests/gateway/raw_http_server.cc
  LIBS sptavrel_common test_fixtures_gateway platform_env platform_text
  ENV no_proxy=127.0.0.1,localhost NO_PROXY=127.0.0.1,localhost)
add_dependencies(test_common_gateway tavrel-gateway)
