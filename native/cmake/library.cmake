# Library, watch progress, calendar, downloads and backups of the core.
find_package(CURL REQUIRED)

add_library(tavro_corelib STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/src/library/op_error.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/library/sqlite_pool.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/library/schema.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/library/meta_videos.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/library/library_store.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/library/safe_file_name.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/library/download_manager.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/library/backup_service.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/library/db_meta_source.cpp
)
target_include_directories(tavro_corelib PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)
target_include_directories(tavro_corelib PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/include)
target_link_libraries(tavro_corelib PUBLIC SQLite::SQLite3 nlohmann_json::nlohmann_json CURL::libcurl Threads::Threads)
set_target_properties(tavro_corelib PROPERTIES AUTOMOC OFF)

# The operations of the group, inside the core.
target_sources(tavro_native PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/src/library/library_services.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/ops/library.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/ops/downloads.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/ops/backup.cpp)
target_link_libraries(tavro_native PRIVATE tavro_corelib)

tavro_add_gtest(tavro_corelib_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/library/library_store_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/library/download_manager_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/library/backup_service_test.cpp
  LIBS tavro_corelib)
if(TARGET tavro_corelib_tests)
  target_include_directories(tavro_corelib_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  set_target_properties(tavro_corelib_tests PROPERTIES AUTOMOC OFF)
endif()

tavro_add_gtest(tavro_native_library_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/library/library_ops_test.cpp
  LIBS tavro_core_harness tavro_corelib)
if(TARGET tavro_native_library_tests)
  target_include_directories(tavro_native_library_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  set_target_properties(tavro_native_library_tests PROPERTIES AUTOMOC OFF)
endif()

tavro_add_bench(tavro_library_bench
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/bench/library/progress_read_bench.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/bench/library/core_progress_bench.cpp
  LIBS tavro_corelib tavro_native)
if(TARGET tavro_library_bench)
  set_target_properties(tavro_library_bench PROPERTIES AUTOMOC OFF)
endif()
