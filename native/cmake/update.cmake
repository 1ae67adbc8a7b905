# The update check against the update feed (TAVRO_UPDATE_URL overrides it at run time).
set(TAVRO_UPDATE_DEFAULT_URL "https://updates.tavro.app/feed.json" CACHE STRING "The built-in update feed")
target_sources(tavro_native PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/../src/update/update_check.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/ops/update.cpp)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/../src/update/update_check.cpp PROPERTIES
  COMPILE_DEFINITIONS TAVRO_UPDATE_DEFAULT_URL="${TAVRO_UPDATE_DEFAULT_URL}")

tavro_add_gtest(tavro_native_update_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../tests/update/update_check_test.cpp
  LIBS tavro_core_harness tavro_addons tavro_test_support
  LABELS update)
if(TARGET tavro_native_update_tests)
  set_target_properties(tavro_native_update_tests PROPERTIES AUTOMOC OFF)
endif()
