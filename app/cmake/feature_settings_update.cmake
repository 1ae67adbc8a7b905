# The about section's update block.
set(_settings_update_src ${CMAKE_CURRENT_LIST_DIR}/../src/features/settings_update)
set(_settings_update_tests ${CMAKE_CURRENT_LIST_DIR}/../tests/features/settings_update)
add_library(tavro_feature_settings_update STATIC
  ${_settings_update_src}/update_section.h ${_settings_update_src}/update_section.cpp)
target_include_directories(tavro_feature_settings_update PUBLIC ${CMAKE_CURRENT_LIST_DIR}/../src)
target_link_libraries(tavro_feature_settings_update PUBLIC tavro_feature_settings tavro_ui tavro_services)

cmake_language(DEFER CALL target_link_libraries tavro_app_root PUBLIC tavro_feature_settings_update)

# A real update service over the real core, its feed on a loopback server.
tavro_add_gtest(feature_settings_update_tests QT
  SOURCES ${_settings_update_tests}/update_section_test.cpp
  LIBS tavro_feature_settings_update tavro_app_root tavro_test_support)
if(TARGET feature_settings_update_tests)
  target_compile_definitions(feature_settings_update_tests PRIVATE TAVRO_REAL_CORE_DIR="$<TARGET_FILE_DIR:tavro_native>")
  target_include_directories(feature_settings_update_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../tests/features/settings
    ${CMAKE_SOURCE_DIR}/testing/include)
  add_dependencies(feature_settings_update_tests tavro_native)
endif()

# The client under Xvfb standing for build 100, its feed on loopback.
tavro_add_gtest(feature_settings_update_process_tests QT TIMEOUT 300
  SOURCES ${_settings_update_tests}/update_process_test.cpp
  LIBS Qt6::Gui tavro_test_support SQLite::SQLite3)
if(TARGET feature_settings_update_process_tests)
  add_dependencies(feature_settings_update_process_tests app)
  target_include_directories(feature_settings_update_process_tests PRIVATE ${CMAKE_SOURCE_DIR}/testing/include
    ${CMAKE_CURRENT_LIST_DIR}/../tests/spine)
  target_compile_definitions(feature_settings_update_process_tests PRIVATE
    TAVRO_APP_PATH="$<TARGET_FILE:app>" TAVRO_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")
endif()
