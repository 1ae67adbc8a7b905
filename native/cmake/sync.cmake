# Sync: end-to-end sealed records exchanged with the household's relay.
set(TAVRO_SYNC_DEFAULT_RELAY "https://relay.tavro.app" CACHE STRING "The built-in sync relay (TAVRO_SYNC_RELAY_URL overrides it at run time)")

# The sealing and key derivation alone, for unit tests and benchmarks.
add_library(tavro_sync_crypto STATIC ${CMAKE_CURRENT_SOURCE_DIR}/src/sync/sync_crypto.cpp)
target_include_directories(tavro_sync_crypto PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)
target_link_libraries(tavro_sync_crypto PUBLIC PkgConfig::SODIUM)
set_target_properties(tavro_sync_crypto PROPERTIES AUTOMOC OFF POSITION_INDEPENDENT_CODE ON)

target_sources(tavro_native PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/src/sync/sync_store.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/sync/sync_engine.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/ops/sync.cpp)
set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/src/sync/sync_engine.cpp PROPERTIES
  COMPILE_DEFINITIONS TAVRO_SYNC_DEFAULT_RELAY="${TAVRO_SYNC_DEFAULT_RELAY}")
target_link_libraries(tavro_native PRIVATE tavro_sync_crypto)

set(_sync_tests ${CMAKE_CURRENT_SOURCE_DIR}/tests/sync)
tavro_add_gtest(tavro_sync_crypto_tests
  SOURCES ${_sync_tests}/sync_crypto_test.cpp
  LIBS tavro_sync_crypto)
if(TARGET tavro_sync_crypto_tests)
  set_target_properties(tavro_sync_crypto_tests PROPERTIES AUTOMOC OFF)
endif()

tavro_add_gtest(tavro_native_sync_tests
  SOURCES
    ${_sync_tests}/sync_ops_test.cpp
    ${_sync_tests}/sync_schedule_test.cpp
  LIBS tavro_core_harness tavro_sync_crypto tavro_relay_testkit tavro_test_support
  LABELS sync
  TIMEOUT 300)
if(TARGET tavro_native_sync_tests)
  target_include_directories(tavro_native_sync_tests PRIVATE ${_sync_tests})
  set_target_properties(tavro_native_sync_tests PROPERTIES AUTOMOC OFF)
endif()

tavro_add_bench(tavro_sync_bench
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench/sync/sync_bench.cpp
  LIBS tavro_native tavro_sync_crypto)
if(TARGET tavro_sync_bench)
  target_compile_definitions(tavro_sync_bench PRIVATE TAVRO_RELAY_BINARY="$<TARGET_FILE:tavro-relay>")
  add_dependencies(tavro_sync_bench tavro-relay)
  set_target_properties(tavro_sync_bench PROPERTIES AUTOMOC OFF)
endif()
