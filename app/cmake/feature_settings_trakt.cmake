# The Trakt tile of the settings page's integrations.
set(_settings_trakt_src ${CMAKE_CURRENT_LIST_DIR}/../src/features/settings_trakt)
set(_settings_trakt_tests ${CMAKE_CURRENT_LIST_DIR}/../tests/features/settings_trakt)
add_library(tavro_feature_settings_trakt STATIC
  ${_settings_trakt_src}/trakt_tile.h ${_settings_trakt_src}/trakt_tile.cpp)
target_include_directories(tavro_feature_settings_trakt PUBLIC ${CMAKE_CURRENT_LIST_DIR}/../src)
target_link_libraries(tavro_feature_settings_trakt PUBLIC tavro_feature_settings tavro_feature_settings_remote
  tavro_ui tavro_services tavro_model)

cmake_language(DEFER CALL target_link_libraries tavro_app_root PUBLIC tavro_feature_settings_trakt)

# Offscreen, with the real core talking to the loopback stand-in of Trakt's API.
tavro_add_gtest(feature_settings_trakt_tests QT TIMEOUT 240
  SOURCES ${_settings_trakt_tests}/trakt_tile_test.cpp
  LIBS tavro_feature_settings_trakt tavro_app_root tavro_test_support tavro_trakt_stand_in)
if(TARGET feature_settings_trakt_tests)
  target_include_directories(feature_settings_trakt_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../tests/features/settings)
  target_compile_definitions(feature_settings_trakt_tests PRIVATE TAVRO_REAL_CORE_DIR="$<TARGET_FILE_DIR:tavro_native>")
  add_dependencies(feature_settings_trakt_tests tavro_native)
endif()

# The client as a process under Xvfb against the Trakt stand-in in the test.
tavro_add_gtest(feature_settings_trakt_process_tests QT TIMEOUT 400
  SOURCES ${_settings_trakt_tests}/trakt_process_test.cpp
  LIBS Qt6::Gui tavro_test_support tavro_trakt_stand_in SQLite::SQLite3)
if(TARGET feature_settings_trakt_process_tests)
  add_dependencies(feature_settings_trakt_process_tests app)
  target_include_directories(feature_settings_trakt_process_tests PRIVATE ${CMAKE_SOURCE_DIR}/testing/include
    ${CMAKE_CURRENT_LIST_DIR}/../tests/spine)
  target_compile_definitions(feature_settings_trakt_process_tests PRIVATE
    TAVRO_APP_PATH="$<TARGET_FILE:app>" TAVRO_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")
endif()
