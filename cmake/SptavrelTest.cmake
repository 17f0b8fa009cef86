# sptavrel_add_test(NAME SOURCES a.cc b.cc LIBS x y [TSAN] [PG] [ENV K=V ...] [TIMEOUT S])
#   A GoogleTest binary whose tests ctest discovers at test time.
#   TSAN: also built and run by the ThreadSanitizer preset (label "tsan"; target tsan_tests).
#   ASAN: also built and run by the AddressSanitizer preset (label "asan"; target asan_tests).
#   PG:   needs the private PostgreSQL server (label "pg"); reads SPTAVREL_PG.
include(GoogleTest)
if(NOT TARGET tsan_tests)
  add_custom_target(tsan_tests)
endif()
if(NOT TARGET asan_tests)
  add_custom_target(asan_tests)
endif()
function(sptavrel_add_test name)
  cmake_parse_arguments(T "TSAN;ASAN;PG" "TIMEOUT" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main
                        Threads::Threads)
  set(labels unit)
  if(T_TSAN)
    list(APPEND labels tsan)
    add_dependencies(tsan_tests ${name})
  endif()
  if(T_ASAN)
    list(APPEND labels asan)
    add_dependencies(asan_tests ${name})
  endif()
  if(T_PG)
    list(APPEND labels pg)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${T_TIMEOUT})
  # gtest_discover_tests flattens list-valued PROPERTIES (LABELS "unit;tsan" became LABELS unit
  # and a stray property), so lists are set on the discovered tests by a script that ctest
  # includes after the discovery, which leaves their names in ${name}_TESTS.
  set(props_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake)
  file(WRITE ${props_file}
    "if(DEFINED ${name}_TESTS)\n"
    "  set_tests_properties(\${${name}_TESTS} PROPERTIES\n"
    "    LABELS [==[${labels}]==] ENVIRONMENT [==[${T_ENV}]==])\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${props_file})
endfunction()
