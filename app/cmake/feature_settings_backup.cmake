# The settings page's storage block: backup, restore and the restart into it.
set(_settings_backup_src ${CMAKE_CURRENT_LIST_DIR}/../src/features/settings_backup)
set(_settings_backup_tests ${CMAKE_CURRENT_LIST_DIR}/../tests/features/settings_backup)
add_library(tavro_feature_settings_backup STATIC
  ${_settings_backup_src}/storage_section.h ${_settings_backup_src}/storage_section.cpp)
target_include_directories(tavro_feature_settings_backup PUBLIC ${CMAKE_CURRENT_LIST_DIR}/../src)
target_link_libraries(tavro_feature_settings_backup PUBLIC tavro_feature_settings_sync tavro_feature_library
  tavro_ui tavro_services tavro_spine)

cmake_language(DEFER CALL target_link_libraries tavro_app_root PUBLIC tavro_feature_settings_backup)

# On the real core with temporary data and Downloads folders, and a private session bus.
tavro_add_gtest(feature_settings_backup_tests QT
  SOURCES ${_settings_backup_tests}/storage_section_test.cpp
  LIBS tavro_feature_settings_backup tavro_app_root tavro_test_support Qt6::DBus)
if(TARGET feature_settings_backup_tests)
  target_compile_definitions(feature_settings_backup_tests PRIVATE TAVRO_REAL_CORE_DIR="$<TARGET_FILE_DIR:tavro_native>")
  target_include_directories(feature_settings_backup_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../tests/features/settings
    ${CMAKE_CURRENT_LIST_DIR}/../tests/spine)
  add_dependencies(feature_settings_backup_tests tavro_native)
endif()

# The client under Xvfb: back up, restore and restart into the restored data.
tavro_add_gtest(feature_settings_backup_process_tests QT TIMEOUT 240
  SOURCES ${_settings_backup_tests}/backup_restart_process_test.cpp
  LIBS Qt6::Gui tavro_test_support SQLite::SQLite3)
if(TARGET feature_settings_backup_process_tests)
  add_dependencies(feature_settings_backup_process_tests app)
  target_include_directories(feature_settings_backup_process_tests PRIVATE ${CMAKE_SOURCE_DIR}/testing/include
    ${CMAKE_CURRENT_LIST_DIR}/../tests/spine)
  target_compile_definitions(feature_settings_backup_process_tests PRIVATE
    TAVRO_APP_PATH="$<TARGET_FILE:app>" TAVRO_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")
endif()

# The picker over 200 backups in this process; "Restart now" to the old process's
# exit as processes under Xvfb (the walk of the process test).
tavro_add_bench(settings_backup_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../bench/settings_backup/settings_backup_bench.cpp
  LIBS tavro_feature_settings_backup SQLite::SQLite3)
if(TARGET settings_backup_bench)
  find_package(Boost 1.74 REQUIRED)
  target_link_libraries(settings_backup_bench PRIVATE Boost::headers Threads::Threads)
  # Benchmark-only builds have no test support library: the fixture server is compiled here.
  if(TARGET tavro_test_support)
    target_link_libraries(settings_backup_bench PRIVATE tavro_test_support)
  else()
    target_sources(settings_backup_bench PRIVATE ${CMAKE_SOURCE_DIR}/testing/src/http_fixture.cpp)
  endif()
  target_include_directories(settings_backup_bench PRIVATE ${CMAKE_SOURCE_DIR}/testing/include ${_settings_backup_tests}
    ${CMAKE_CURRENT_LIST_DIR}/../tests/spine)
  target_compile_definitions(settings_backup_bench PRIVATE TAVRO_APP_PATH="$<TARGET_FILE:app>")
  target_link_libraries(settings_backup_bench PRIVATE tavro_real_core_bench_support)
  add_dependencies(settings_backup_bench app)
endif()
