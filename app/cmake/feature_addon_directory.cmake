# The add-on directory page: a directory's catalogues, filtered entries, installs.
set(_directory_src ${CMAKE_CURRENT_LIST_DIR}/../src/features/addon_directory)
set(_directory_tests ${CMAKE_CURRENT_LIST_DIR}/../tests/features/addon_directory)
add_library(tavro_feature_addon_directory STATIC
  ${_directory_src}/directory_filter.h ${_directory_src}/directory_filter.cpp
  ${_directory_src}/directory_screen.h ${_directory_src}/directory_screen.cpp)
target_include_directories(tavro_feature_addon_directory PUBLIC ${CMAKE_CURRENT_LIST_DIR}/../src)
target_link_libraries(tavro_feature_addon_directory PUBLIC tavro_feature_addons tavro_ui tavro_services)
# The route table's "/addons/directory" factory lives in the hand-over.
cmake_language(DEFER CALL target_link_libraries tavro_app_root PUBLIC tavro_feature_addon_directory)

# Over the real core with the SDK directory add-on and loopback fixtures.
tavro_add_gtest(feature_addon_directory_tests QT TIMEOUT 240
  SOURCES
    ${_directory_tests}/directory_test.cpp
    ${CMAKE_SOURCE_DIR}/native/tests/addons/support/sdk_peer.cpp
  LIBS tavro_feature_addon_directory tavro_test_support)
if(TARGET feature_addon_directory_tests)
  target_include_directories(feature_addon_directory_tests PRIVATE ${CMAKE_SOURCE_DIR}/native/tests/addons/support
    ${CMAKE_CURRENT_LIST_DIR}/../tests/spine ${CMAKE_CURRENT_LIST_DIR}/../tests/services)
  target_compile_definitions(feature_addon_directory_tests PRIVATE
    TAVRO_REAL_CORE_DIR="$<TARGET_FILE_DIR:tavro_native>" TAVRO_ADDONS_PEER_DIR="${CMAKE_BINARY_DIR}/addons_peer")
  add_dependencies(feature_addon_directory_tests tavro_native)
endif()

tavro_add_bench(addon_directory_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../bench/addon_directory/addon_directory_bench.cpp
  LIBS tavro_feature_addon_directory tavro_test_support)

# The real-core suite shared by the screens' end-to-end tests.
if(TARGET feature_addon_directory_tests)
  target_include_directories(feature_addon_directory_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../tests/features/shared)
endif()
