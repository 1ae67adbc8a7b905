# The settings page's remote-control block and the "/remote" page that drives
# another device.
set(_settings_remote_src ${CMAKE_CURRENT_LIST_DIR}/../src/features/settings_remote)
set(_settings_remote_tests ${CMAKE_CURRENT_LIST_DIR}/../tests/features/settings_remote)
add_library(tavro_feature_settings_remote STATIC
  ${_settings_remote_src}/remote_widgets.h ${_settings_remote_src}/remote_widgets.cpp
  ${_settings_remote_src}/remote_host_settings.h ${_settings_remote_src}/remote_host_settings.cpp
  ${_settings_remote_src}/remote_screen.h ${_settings_remote_src}/remote_screen.cpp)
target_include_directories(tavro_feature_settings_remote PUBLIC ${CMAKE_CURRENT_LIST_DIR}/../src)
target_link_libraries(tavro_feature_settings_remote PUBLIC tavro_feature_settings tavro_ui tavro_services tavro_model)

# The route table and the settings page's blocks come from the root library.
cmake_language(DEFER CALL target_link_libraries tavro_app_root PUBLIC tavro_feature_settings_remote)

# Offscreen, over stand-in core functions: the panel's polling and actions, the page's states and commands.
tavro_add_gtest(feature_settings_remote_tests QT
  SOURCES
    ${_settings_remote_tests}/remote_host_settings_test.cpp
    ${_settings_remote_tests}/remote_screen_test.cpp
  LIBS tavro_feature_settings_remote tavro_app_root tavro_test_support)
if(TARGET feature_settings_remote_tests)
  target_include_directories(feature_settings_remote_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../tests/features/settings
    ${CMAKE_CURRENT_LIST_DIR}/../tests/features/shared)
endif()

# End to end with a second core instance hosting on 127.0.0.1, in a process of its own.
tavro_add_gtest(feature_settings_remote_core_tests QT TIMEOUT 180
  SOURCES ${_settings_remote_tests}/remote_core_test.cpp
  LIBS tavro_feature_settings_remote tavro_test_support tavro_core_harness)
if(TARGET feature_settings_remote_core_tests)
  target_compile_definitions(feature_settings_remote_core_tests PRIVATE
    TAVRO_REAL_CORE_DIR="$<TARGET_FILE_DIR:tavro_native>" TAVRO_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")
  target_include_directories(feature_settings_remote_core_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/../tests/features/shared)
  add_dependencies(feature_settings_remote_core_tests tavro_native)
endif()

# The client as a process under Xvfb, hosting and driving a second core on loopback.
tavro_add_gtest(feature_settings_remote_process_tests QT TIMEOUT 400
  SOURCES ${_settings_remote_tests}/remote_process_test.cpp
  LIBS Qt6::Gui tavro_test_support tavro_core_harness SQLite::SQLite3)
if(TARGET feature_settings_remote_process_tests)
  add_dependencies(feature_settings_remote_process_tests app)
  target_include_directories(feature_settings_remote_process_tests PRIVATE ${CMAKE_SOURCE_DIR}/testing/include
    ${CMAKE_CURRENT_LIST_DIR}/../tests/spine)
  target_compile_definitions(feature_settings_remote_process_tests PRIVATE
    TAVRO_APP_PATH="$<TARGET_FILE:app>" TAVRO_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")
endif()
