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
