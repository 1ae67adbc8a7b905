# Add-on protocol: registry, catalogues, metadata, streams, subtitles, directories.
find_package(CURL REQUIRED)

set(_addons_dir ${CMAKE_CURRENT_SOURCE_DIR}/src/addons)
add_library(tavro_addons STATIC
  ${_addons_dir}/addon_error.cpp
  ${_addons_dir}/addon_json.cpp
  ${_addons_dir}/addon_manifest.cpp
  ${_addons_dir}/addon_service.cpp
  ${_addons_dir}/addon_store.cpp
  ${_addons_dir}/cancel_token.cpp
  ${_addons_dir}/fan_out.cpp
  ${_addons_dir}/http_client.cpp
  ${_addons_dir}/install_link.cpp
  ${_addons_dir}/sqlite_stmt.cpp)
target_include_directories(tavro_addons PUBLIC ${_addons_dir})
# The core's header-only JSON nesting limit.
target_include_directories(tavro_addons PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR}/include)
target_link_libraries(tavro_addons PUBLIC CURL::libcurl SQLite::SQLite3 nlohmann_json::nlohmann_json Threads::Threads)
set_target_properties(tavro_addons PROPERTIES AUTOMOC OFF POSITION_INDEPENDENT_CODE ON)
target_link_libraries(tavro_native PRIVATE tavro_addons)
target_sources(tavro_native PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../src/ops/addons.cpp)

set(_addons_tests ${CMAKE_CURRENT_SOURCE_DIR}/tests/addons)
# The SDK add-on peer is copied into the build folder, and the build installs its
# node_modules there (npm, from the public registry): a test never reaches out.
set(TAVRO_ADDONS_PEER_DIR ${CMAKE_BINARY_DIR}/addons_peer)
configure_file(${_addons_tests}/peer/package.json ${TAVRO_ADDONS_PEER_DIR}/package.json COPYONLY)
configure_file(${_addons_tests}/peer/addon.js ${TAVRO_ADDONS_PEER_DIR}/addon.js COPYONLY)
# Benchmarks of the client as a process use the peer too.
if(TAVRO_BUILD_TESTS OR TAVRO_BUILD_BENCH)
  find_program(TAVRO_NPM npm REQUIRED)
  set(_addons_peer_sdk ${TAVRO_ADDONS_PEER_DIR}/node_modules/stremio-addon-sdk/package.json)
  add_custom_command(OUTPUT ${_addons_peer_sdk}
    COMMAND ${TAVRO_NPM} install --prefix ${TAVRO_ADDONS_PEER_DIR} --no-audit --no-fund --loglevel=error --prefer-offline
    COMMAND ${CMAKE_COMMAND} -E touch ${_addons_peer_sdk}
    DEPENDS ${_addons_tests}/peer/package.json
    COMMENT "Installing the SDK add-on peer's modules"
    VERBATIM)
  add_custom_target(tavro_addons_peer ALL DEPENDS ${_addons_peer_sdk})
endif()

add_library(tavro_addons_testing INTERFACE)
target_include_directories(tavro_addons_testing INTERFACE ${_addons_tests}/support)

tavro_add_gtest(tavro_addons_tests
  SOURCES
    ${_addons_tests}/addon_parsing_test.cpp
    ${_addons_tests}/addon_registry_test.cpp
    ${_addons_tests}/addon_browse_test.cpp
    ${_addons_tests}/addon_failures_test.cpp
    ${_addons_tests}/support/sdk_peer.cpp
  LIBS tavro_addons tavro_addons_testing tavro_test_support
  LABELS addons)
if(TARGET tavro_addons_tests)
  target_compile_definitions(tavro_addons_tests PRIVATE TAVRO_ADDONS_PEER_DIR="${TAVRO_ADDONS_PEER_DIR}")
  set_target_properties(tavro_addons_tests PROPERTIES AUTOMOC OFF)
endif()

# The operations through the core's dispatcher.
tavro_add_gtest(tavro_native_addons_tests
  SOURCES
    ${_addons_tests}/addon_ops_test.cpp
    ${_addons_tests}/hostile_input_test.cpp
    ${_addons_tests}/support/sdk_peer.cpp
  LIBS tavro_core_harness tavro_addons_testing tavro_test_support
  LABELS addons)
if(TARGET tavro_native_addons_tests)
  target_compile_definitions(tavro_native_addons_tests PRIVATE TAVRO_ADDONS_PEER_DIR="${TAVRO_ADDONS_PEER_DIR}")
  set_target_properties(tavro_native_addons_tests PROPERTIES AUTOMOC OFF)
endif()

# The benchmark serves its add-ons from the loopback fixture server; benchmark-only
# builds (tests off) have no test-support library, so it compiles the fixture itself.
if(TAVRO_BUILD_BENCH)
  if(TARGET tavro_test_support)
    set(_addons_bench_fixture tavro_test_support)
  else()
    find_package(Boost 1.74 REQUIRED)
    add_library(tavro_addons_bench_fixture STATIC ${PROJECT_SOURCE_DIR}/testing/src/http_fixture.cpp)
    target_include_directories(tavro_addons_bench_fixture PUBLIC ${PROJECT_SOURCE_DIR}/testing/include)
    target_link_libraries(tavro_addons_bench_fixture PRIVATE Boost::headers Threads::Threads)
    set_target_properties(tavro_addons_bench_fixture PROPERTIES AUTOMOC OFF)
    set(_addons_bench_fixture tavro_addons_bench_fixture)
  endif()
  tavro_add_bench(tavro_addons_bench
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench/addons/board_refresh_bench.cpp
    LIBS tavro_addons tavro_addons_testing ${_addons_bench_fixture})
  set_target_properties(tavro_addons_bench PROPERTIES AUTOMOC OFF)
endif()
