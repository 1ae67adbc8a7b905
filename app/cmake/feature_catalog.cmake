# One add-on catalogue as an endless grid; the sort orders and the grid cells
# that the discover page shares.
set(_catalog_src ${CMAKE_CURRENT_LIST_DIR}/../src/features/catalog)
set(_catalog_tests ${CMAKE_CURRENT_LIST_DIR}/../tests/features/catalog)
add_library(tavro_feature_catalog STATIC
  ${_catalog_src}/discover_sort.h ${_catalog_src}/discover_sort.cpp
  ${_catalog_src}/catalog_paging.h ${_catalog_src}/catalog_paging.cpp
  ${_catalog_src}/browse_grid.h ${_catalog_src}/browse_grid.cpp
  ${_catalog_src}/browse_page.h ${_catalog_src}/browse_page.cpp
  ${_catalog_src}/genre_chip.h ${_catalog_src}/genre_chip.cpp
  ${_catalog_src}/catalog_screen.h ${_catalog_src}/catalog_screen.cpp)
target_include_directories(tavro_feature_catalog PUBLIC ${CMAKE_CURRENT_LIST_DIR}/../src)
target_link_libraries(tavro_feature_catalog PUBLIC tavro_ui tavro_services)
# The route table registers the page; that library is defined by a later fragment.
cmake_language(DEFER CALL target_link_libraries tavro_app_root PUBLIC tavro_feature_catalog)

tavro_add_gtest(feature_catalog_tests QT
  SOURCES
    ${_catalog_tests}/discover_sort_test.cpp
    ${_catalog_tests}/catalog_paging_test.cpp
    ${_catalog_tests}/catalog_screen_test.cpp
  LIBS tavro_feature_catalog tavro_test_support)

# Over the real core with SDK add-ons and a loopback fixture, in a process of its own.
tavro_add_gtest(feature_catalog_real_core_tests QT TIMEOUT 240
  SOURCES
    ${_catalog_tests}/catalog_real_core_test.cpp
    ${CMAKE_SOURCE_DIR}/native/tests/addons/support/sdk_peer.cpp
  LIBS tavro_feature_catalog tavro_test_support)
if(TARGET feature_catalog_real_core_tests)
  target_include_directories(feature_catalog_real_core_tests PRIVATE ${CMAKE_SOURCE_DIR}/native/tests/addons/support)
  target_compile_definitions(feature_catalog_real_core_tests PRIVATE
    TAVRO_REAL_CORE_DIR="$<TARGET_FILE_DIR:tavro_native>" TAVRO_ADDONS_PEER_DIR="${CMAKE_BINARY_DIR}/addons_peer")
  add_dependencies(feature_catalog_real_core_tests tavro_native)
endif()

tavro_add_bench(catalog_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../bench/catalog/catalog_bench.cpp
  LIBS tavro_feature_catalog tavro_test_support)

# The client as a process under Xvfb, walked by the keyboard to the page.
tavro_add_gtest(feature_catalog_process_tests QT TIMEOUT 240
  SOURCES
    ${_catalog_tests}/catalog_process_test.cpp
    ${CMAKE_SOURCE_DIR}/native/tests/addons/support/sdk_peer.cpp
  LIBS Qt6::Gui tavro_test_support SQLite::SQLite3)
if(TARGET feature_catalog_process_tests)
  add_dependencies(feature_catalog_process_tests app)
  target_include_directories(feature_catalog_process_tests PRIVATE ${CMAKE_SOURCE_DIR}/testing/include
    ${CMAKE_SOURCE_DIR}/native/tests/addons/support ${CMAKE_CURRENT_LIST_DIR}/../tests/spine)
  target_compile_definitions(feature_catalog_process_tests PRIVATE
    TAVRO_APP_PATH="$<TARGET_FILE:app>" TAVRO_ADDONS_PEER_DIR="${CMAKE_BINARY_DIR}/addons_peer"
    TAVRO_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")
endif()

# The real-core suite shared by the screens' end-to-end tests.
if(TARGET feature_catalog_real_core_tests)
  target_include_directories(feature_catalog_real_core_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../tests/features/shared)
endif()
