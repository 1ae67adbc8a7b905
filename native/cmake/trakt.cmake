# The Trakt link: device login, tokens in trakt.json, scrobbles, history import.
target_sources(tavro_native PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/../src/trakt/trakt_history.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/trakt/trakt_service.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/trakt/trakt_tokens.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/ops/trakt.cpp)

set(_trakt_tests ${CMAKE_CURRENT_LIST_DIR}/../tests/trakt)
if(TAVRO_BUILD_TESTS)
  add_library(tavro_trakt_stand_in STATIC ${_trakt_tests}/support/trakt_stand_in.cpp)
  target_include_directories(tavro_trakt_stand_in PUBLIC ${_trakt_tests}/support)
  target_link_libraries(tavro_trakt_stand_in PUBLIC tavro_test_support nlohmann_json::nlohmann_json)
  set_target_properties(tavro_trakt_stand_in PROPERTIES AUTOMOC OFF)
endif()

tavro_add_gtest(tavro_native_trakt_tests
  SOURCES ${_trakt_tests}/trakt_ops_test.cpp
  LIBS tavro_core_harness tavro_trakt_stand_in
  LABELS trakt)
if(TARGET tavro_native_trakt_tests)
  set_target_properties(tavro_native_trakt_tests PROPERTIES AUTOMOC OFF)
endif()

# The benchmark serves Trakt from the stand-in; benchmark-only builds compile the
# fixture server themselves (see addons.cmake).
if(TAVRO_BUILD_BENCH)
  if(TARGET tavro_test_support)
    set(_trakt_bench_fixture tavro_test_support)
  else()
    set(_trakt_bench_fixture tavro_addons_bench_fixture)
  endif()
  tavro_add_bench(tavro_trakt_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/../bench/trakt_import_bench.cpp ${_trakt_tests}/support/trakt_stand_in.cpp
    LIBS tavro_native tavro_corelib tavro_addons ${_trakt_bench_fixture})
  target_include_directories(tavro_trakt_bench PRIVATE ${_trakt_tests}/support)
  set_target_properties(tavro_trakt_bench PROPERTIES AUTOMOC OFF)
endif()
