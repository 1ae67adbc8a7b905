# The settings page's sync block, and the dialog frame the other settings blocks share.
set(_settings_sync_src ${CMAKE_CURRENT_LIST_DIR}/../src/features/settings_sync)
set(_settings_sync_tests ${CMAKE_CURRENT_LIST_DIR}/../tests/features/settings_sync)
add_library(tavro_feature_settings_sync STATIC
  ${_settings_sync_src}/section_dialog.h ${_settings_sync_src}/section_dialog.cpp
  ${_settings_sync_src}/sync_section.h ${_settings_sync_src}/sync_section.cpp)
target_include_directories(tavro_feature_settings_sync PUBLIC ${CMAKE_CURRENT_LIST_DIR}/../src)
target_link_libraries(tavro_feature_settings_sync PUBLIC tavro_feature_settings tavro_ui tavro_services tavro_spine)

cmake_language(DEFER CALL target_link_libraries tavro_app_root PUBLIC tavro_feature_settings_sync)

# Exact core calls and their order on the scriptable fake core, in a process of its own.
tavro_add_gtest(feature_settings_sync_tests QT
  SOURCES ${_settings_sync_tests}/sync_section_test.cpp
  LIBS tavro_feature_settings_sync tavro_app_root tavro_test_support tavro_fake_core_control)
if(TARGET feature_settings_sync_tests)
  target_include_directories(feature_settings_sync_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../tests/model
    ${CMAKE_CURRENT_LIST_DIR}/../tests/features/settings)
endif()

# Two clients under Xvfb and the real relay on loopback.
tavro_add_gtest(feature_settings_sync_process_tests QT TIMEOUT 300
  SOURCES ${_settings_sync_tests}/sync_process_test.cpp
  LIBS Qt6::Gui Qt6::Network tavro_test_support SQLite::SQLite3)
if(TARGET feature_settings_sync_process_tests)
  add_dependencies(feature_settings_sync_process_tests app tavro-relay)
  target_include_directories(feature_settings_sync_process_tests PRIVATE ${CMAKE_SOURCE_DIR}/testing/include
    ${CMAKE_CURRENT_LIST_DIR}/../tests/spine)
  target_compile_definitions(feature_settings_sync_process_tests PRIVATE
    TAVRO_APP_PATH="$<TARGET_FILE:app>" TAVRO_RELAY_PATH="$<TARGET_FILE:tavro-relay>"
    TAVRO_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")
endif()

# Joining with 1,000 library rows on each side against the real relay; built
# where the test kits are (the relay process, a second core in the process).
if(TAVRO_BUILD_BENCH AND TAVRO_BUILD_TESTS)
  tavro_add_bench(sync_join_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/../bench/settings_sync/sync_join_bench.cpp
    LIBS tavro_feature_settings_sync tavro_core_harness tavro_relay_testkit tavro_test_support
      tavro_real_core_bench_support)
  target_include_directories(sync_join_bench PRIVATE ${CMAKE_SOURCE_DIR}/native/tests/sync)
endif()
