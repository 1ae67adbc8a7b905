# Import from a Stremio account through its public API.
target_sources(tavro_native PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/../src/stremio/stremio_api.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/stremio/stremio_import.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/stremio/stremio_importer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/ops/stremio_import.cpp)

set(_stremio_tests ${CMAKE_CURRENT_LIST_DIR}/../tests/stremio)
tavro_add_gtest(tavro_native_stremio_tests
  SOURCES
    ${_stremio_tests}/stremio_import_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../tests/addons/support/sdk_peer.cpp
  LIBS tavro_core_harness tavro_addons tavro_addons_testing tavro_test_support
  LABELS stremio)
if(TARGET tavro_native_stremio_tests)
  target_compile_definitions(tavro_native_stremio_tests PRIVATE TAVRO_ADDONS_PEER_DIR="${TAVRO_ADDONS_PEER_DIR}")
  set_target_properties(tavro_native_stremio_tests PROPERTIES AUTOMOC OFF)
endif()

if(TAVRO_BUILD_BENCH)
  if(TARGET tavro_test_support)
    set(_stremio_bench_fixture tavro_test_support)
  else()
    set(_stremio_bench_fixture tavro_addons_bench_fixture)
  endif()
  tavro_add_bench(tavro_stremio_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/../bench/stremio_import_bench.cpp
    LIBS tavro_native ${_stremio_bench_fixture})
  set_target_properties(tavro_stremio_bench PROPERTIES AUTOMOC OFF)
endif()
