# The discover page: the catalogues of every enabled add-on merged into one
# filterable, sortable grid; its paging engine lives apart from the widgets.
set(_discover_src ${CMAKE_CURRENT_LIST_DIR}/../src/features/discover)
set(_discover_tests ${CMAKE_CURRENT_LIST_DIR}/../tests/features/discover)
add_library(tavro_feature_discover STATIC
  ${_discover_src}/discover_pager.h ${_discover_src}/discover_pager.cpp
  ${_discover_src}/discover_select.h ${_discover_src}/discover_select.cpp
  ${_discover_src}/discover_screen.h ${_discover_src}/discover_screen.cpp)
target_include_directories(tavro_feature_discover PUBLIC ${CMAKE_CURRENT_LIST_DIR}/../src)
target_link_libraries(tavro_feature_discover PUBLIC tavro_feature_catalog tavro_ui tavro_services)
# The route table registers the page; that library is defined by a later fragment.
cmake_language(DEFER CALL target_link_libraries tavro_app_root PUBLIC tavro_feature_discover)

tavro_add_gtest(feature_discover_tests QT
  SOURCES
    ${_discover_tests}/discover_pager_test.cpp
    ${_discover_tests}/discover_screen_test.cpp
  LIBS tavro_feature_discover tavro_test_support)

# Over the real core with three SDK add-ons, in a process of its own.
tavro_add_gtest(feature_discover_real_core_tests QT TIMEOUT 240
  SOURCES
    ${_discover_tests}/discover_real_core_test.cpp
    ${CMAKE_SOURCE_DIR}/native/tests/addons/support/sdk_peer.cpp
  LIBS tavro_feature_discover tavro_test_support Qt6::Network)
if(TARGET feature_discover_real_core_tests)
  target_include_directories(feature_discover_real_core_tests PRIVATE ${CMAKE_SOURCE_DIR}/native/tests/addons/support)
  target_compile_definitions(feature_discover_real_core_tests PRIVATE
    TAVRO_REAL_CORE_DIR="$<TARGET_FILE_DIR:tavro_native>" TAVRO_ADDONS_PEER_DIR="${CMAKE_BINARY_DIR}/addons_peer")
  add_dependencies(feature_discover_real_core_tests tavro_native)
endif()

tavro_add_bench(discover_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../bench/discover/discover_bench.cpp
  LIBS tavro_feature_discover tavro_test_support)

# The client as a process under Xvfb, walked by the keyboard and the mouse.
tavro_add_gtest(feature_discover_process_tests QT TIMEOUT 300
  SOURCES
    ${_discover_tests}/discover_process_test.cpp
    ${CMAKE_SOURCE_DIR}/native/tests/addons/support/sdk_peer.cpp
  LIBS Qt6::Gui Qt6::Network tavro_test_support SQLite::SQLite3)
if(TARGET feature_discover_process_tests)
  add_dependencies(feature_discover_process_tests app)
  target_include_directories(feature_discover_process_tests PRIVATE ${CMAKE_SOURCE_DIR}/testing/include
    ${CMAKE_SOURCE_DIR}/native/tests/addons/support ${CMAKE_CURRENT_LIST_DIR}/../tests/spine)
  target_compile_definitions(feature_discover_process_tests PRIVATE
    TAVRO_APP_PATH="$<TARGET_FILE:app>" TAVRO_ADDONS_PEER_DIR="${CMAKE_BINARY_DIR}/addons_peer"
    TAVRO_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")
endif()

# The real-core suite shared by the screens' end-to-end tests.
if(TARGET feature_discover_real_core_tests)
  target_include_directories(feature_discover_real_core_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../tests/features/shared)
endif()
