# App-wide services: state that outlives screens. No service holds a widget.
set(_services_src ${CMAKE_CURRENT_LIST_DIR}/../src)
add_library(tavro_services STATIC
  ${_services_src}/services/services.cpp
  ${_services_src}/services/settings_json.cpp
  ${_services_src}/services/settings_keys.cpp
  ${_services_src}/services/settings_service.cpp
  ${_services_src}/services/board_service.cpp
  ${_services_src}/services/search_service.cpp
  ${_services_src}/services/addons_service.cpp
  ${_services_src}/services/library_service.cpp
  ${_services_src}/services/downloads_service.cpp
  ${_services_src}/services/remote_messages.cpp
  ${_services_src}/services/remote_host_service.cpp
  ${_services_src}/services/remote_client.cpp
  ${_services_src}/services/sync_service.cpp
  ${_services_src}/services/update_service.cpp)
# The program's build number, for the update check; set it in release builds.
set(TAVRO_BUILD_NUMBER 0 CACHE STRING "Build number compiled into the client (0: developer build, no update check)")
set_source_files_properties(${_services_src}/services/update_service.cpp
  PROPERTIES COMPILE_DEFINITIONS TAVRO_BUILD_NUMBER=${TAVRO_BUILD_NUMBER})
target_include_directories(tavro_services PUBLIC ${_services_src})
target_link_libraries(tavro_services PUBLIC Qt6::Core tavro_async tavro_model tavro_trace)

set(_services_tests ${CMAKE_CURRENT_LIST_DIR}/../tests/services)
tavro_add_gtest(services_tests QT
  SOURCES
    ${_services_tests}/settings_service_test.cpp
    ${_services_tests}/board_search_test.cpp
    ${_services_tests}/addons_service_test.cpp
    ${_services_tests}/library_downloads_test.cpp
    ${_services_tests}/remote_test.cpp
    ${_services_tests}/sync_update_test.cpp
  LIBS tavro_services tavro_test_support)
if(TARGET services_tests)
  target_include_directories(services_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../tests/spine)
endif()

# The services over the real core, in a process of their own.
tavro_add_gtest(services_real_core_tests QT TIMEOUT 180
  SOURCES
    ${_services_tests}/services_real_core_test.cpp
    ${CMAKE_SOURCE_DIR}/native/tests/addons/support/sdk_peer.cpp
  LIBS tavro_services tavro_test_support)
if(TARGET services_real_core_tests)
  target_include_directories(services_real_core_tests PRIVATE ${CMAKE_SOURCE_DIR}/native/tests/addons/support)
  target_compile_definitions(services_real_core_tests PRIVATE
    TAVRO_REAL_CORE_DIR="$<TARGET_FILE_DIR:tavro_native>" TAVRO_ADDONS_PEER_DIR="${CMAKE_BINARY_DIR}/addons_peer")
  add_dependencies(services_real_core_tests tavro_native)
endif()

# Sync and update over the real core: a second device in this process, the real
# relay and a loopback update feed.
tavro_add_gtest(services_sync_real_core_tests QT TIMEOUT 180
  SOURCES ${_services_tests}/sync_update_real_core_test.cpp
  LIBS tavro_services tavro_test_support tavro_core_harness tavro_relay_testkit)
if(TARGET services_sync_real_core_tests)
  target_include_directories(services_sync_real_core_tests PRIVATE ${CMAKE_SOURCE_DIR}/native/tests/sync)
  target_compile_definitions(services_sync_real_core_tests PRIVATE TAVRO_REAL_CORE_DIR="$<TARGET_FILE_DIR:tavro_native>")
  add_dependencies(services_sync_real_core_tests tavro_native)
endif()

tavro_add_bench(services_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../bench/services/services_bench.cpp
  LIBS tavro_services)
if(TARGET services_bench)
  target_include_directories(services_bench PRIVATE ${_services_tests})
endif()
