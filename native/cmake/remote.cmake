# Remote control: hosting for controllers on the local network, pairing by PIN,
# and controlling another device's player.
target_sources(tavro_native PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/../src/remote/discovery.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/remote/pairing.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/remote/remote_service.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/ops/remote.cpp)

set(_remote_tests ${CMAKE_CURRENT_LIST_DIR}/../tests/remote)
tavro_add_gtest(tavro_native_remote_tests
  SOURCES
    ${_remote_tests}/pairing_test.cpp
    ${_remote_tests}/remote_ops_test.cpp
    ${_remote_tests}/remote_peer.cpp
  LIBS tavro_core_harness
  LABELS remote)
if(TARGET tavro_native_remote_tests)
  target_include_directories(tavro_native_remote_tests PRIVATE ${_remote_tests})
  set_target_properties(tavro_native_remote_tests PROPERTIES AUTOMOC OFF)
  # One discovery run under strace: every datagram the core sends goes to 127.0.0.1.
  find_program(TAVRO_STRACE strace)
  if(TAVRO_STRACE)
    add_test(NAME RemoteDiscovery.SendsOnlyToLoopbackUnderStrace
      COMMAND ${CMAKE_COMMAND} -E env TAVRO_STRACE=${TAVRO_STRACE}
        bash ${_remote_tests}/sendto_loopback_check.sh $<TARGET_FILE:tavro_native_remote_tests>)
    set_tests_properties(RemoteDiscovery.SendsOnlyToLoopbackUnderStrace PROPERTIES TIMEOUT 120 LABELS remote)
  endif()
endif()

tavro_add_bench(tavro_remote_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../bench/remote/remote_bench.cpp
  LIBS tavro_native)
if(TARGET tavro_remote_bench)
  set_target_properties(tavro_remote_bench PROPERTIES AUTOMOC OFF)
endif()
