# End-to-end bench: smshost with the channel library against the gateway simulator and a private
# PostgreSQL server, beside a plain loop of the same calls (sptavrel-e2e, run by scripts/bench),
# and the parts the scale-out test shares with it (e2e_rig).
if(TARGET platform_db AND TARGET sptavrel_contracts AND TARGET sptavrel_content
   AND TARGET sptavrel_common AND TARGET test_fixtures_gateway AND TARGET test_fixtures_pg)
  add_library(e2e_rig STATIC
    ${CMAKE_CURRENT_LIST_DIR}/e2e/child_process.cc
    ${CMAKE_CURRENT_LIST_DIR}/e2e/cpu_set.cc
    ${CMAKE_CURRENT_LIST_DIR}/e2e/host_home.cc
    ${CMAKE_CURRENT_LIST_DIR}/e2e/message_load.cc
    ${CMAKE_CURRENT_LIST_DIR}/e2e/private_server.cc
    ${CMAKE_CURRENT_LIST_DIR}/e2e/scaleout_run.cc)
  target_compile_definitions(e2e_rig PRIVATE SPTAVREL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  target_link_libraries(e2e_rig PUBLIC platform_db platform_text sptavrel_content
                        test_fixtures_gateway test_fixtures_pg)

  add_executable(sptavrel-e2e
    ${CMAKE_CURRENT_LIST_DIR}/e2e/baseline_loop.cc
    ${CMAKE_CURRENT_LIST_DIR}/e2e/e2e_main.cc
    ${CMAKE_CURRENT_LIST_DIR}/e2e/e2e_options.cc
    ${CMAKE_CURRENT_LIST_DIR}/e2e/pgbench_run.cc
    ${CMAKE_CURRENT_LIST_DIR}/e2e/e2e_run.cc
    ${CMAKE_CURRENT_LIST_DIR}/e2e/stage.cc
    ${CMAKE_CURRENT_LIST_DIR}/e2e/status_idle.cc
    ${CMAKE_CURRENT_LIST_DIR}/e2e/series.cc)
  target_link_libraries(sptavrel-e2e PRIVATE e2e_rig sptavrel_contracts sptavrel_common
                        Threads::Threads)
  add_executable(sptavrel-scaleout ${CMAKE_CURRENT_LIST_DIR}/e2e/scaleout_main.cc)
  target_link_libraries(sptavrel-scaleout PRIVATE e2e_rig Threads::Threads)
  # The harnesses run these; building them builds them.
  foreach(t smshost tavrel-gateway SPTavrel)
    if(TARGET ${t})
      add_dependencies(sptavrel-e2e ${t})
      add_dependencies(sptavrel-scaleout ${t})
    endif()
  endforeach()
else()
  message(STATUS "bench/e2e: the database layer, gateway client or fixtures are missing; "
                 "sptavrel-e2e is not built")
endif()
