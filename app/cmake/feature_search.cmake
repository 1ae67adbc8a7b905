# The search page: one field over every add-on, one shelf per result section as
# the sections stream in.
set(_search_src ${CMAKE_CURRENT_LIST_DIR}/../src/features/search)
set(_search_tests ${CMAKE_CURRENT_LIST_DIR}/../tests/features/search)
add_library(tavro_feature_search STATIC
  ${_search_src}/search_widgets.h ${_search_src}/search_widgets.cpp
  ${_search_src}/search_screen.h ${_search_src}/search_screen.cpp)
target_include_directories(tavro_feature_search PUBLIC ${CMAKE_CURRENT_LIST_DIR}/../src)
target_link_libraries(tavro_feature_search PUBLIC tavro_feature_catalog tavro_ui tavro_services)
# The route table registers the page; that library is defined by a later fragment.
cmake_language(DEFER CALL target_link_libraries tavro_app_root PUBLIC tavro_feature_search)

tavro_add_gtest(feature_search_tests QT
  SOURCES ${_search_tests}/search_screen_test.cpp
  LIBS tavro_feature_search tavro_test_support)
if(TARGET feature_search_tests)
  target_include_directories(feature_search_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../tests/services)
endif()

# Over the real core with SDK add-ons, in a process of its own.
tavro_add_gtest(feature_search_real_core_tests QT TIMEOUT 240
  SOURCES
    ${_search_tests}/search_real_core_test.cpp
    ${CMAKE_SOURCE_DIR}/native/tests/addons/support/sdk_peer.cpp
  LIBS tavro_feature_search tavro_test_support)
if(TARGET feature_search_real_core_tests)
  target_include_directories(feature_search_real_core_tests PRIVATE ${CMAKE_SOURCE_DIR}/native/tests/addons/support)
  target_compile_definitions(feature_search_real_core_tests PRIVATE
    TAVRO_REAL_CORE_DIR="$<TARGET_FILE_DIR:tavro_native>" TAVRO_ADDONS_PEER_DIR="${CMAKE_BINARY_DIR}/addons_peer")
  add_dependencies(feature_search_real_core_tests tavro_native)
endif()

tavro_add_bench(search_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../bench/search/search_bench.cpp
  LIBS tavro_feature_search tavro_test_support)
if(TARGET search_bench)
  target_include_directories(search_bench PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../tests/services)
endif()

# The client as a process under Xvfb, walked by the keyboard and the mouse.
tavro_add_gtest(feature_search_process_tests QT TIMEOUT 300
  SOURCES
    ${_search_tests}/search_process_test.cpp
    ${CMAKE_SOURCE_DIR}/native/tests/addons/support/sdk_peer.cpp
  LIBS Qt6::Gui Qt6::Network tavro_test_support SQLite::SQLite3)
if(TARGET feature_search_process_tests)
  add_dependencies(feature_search_process_tests app)
  target_include_directories(feature_search_process_tests PRIVATE ${CMAKE_SOURCE_DIR}/testing/include
    ${CMAKE_SOURCE_DIR}/native/tests/addons/support ${CMAKE_CURRENT_LIST_DIR}/../tests/spine)
  target_compile_definitions(feature_search_process_tests PRIVATE
    TAVRO_APP_PATH="$<TARGET_FILE:app>" TAVRO_ADDONS_PEER_DIR="${CMAKE_BINARY_DIR}/addons_peer"
    TAVRO_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")
endif()

# The real-core suite shared by the screens' end-to-end tests.
if(TARGET feature_search_real_core_tests)
  target_include_directories(feature_search_real_core_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../tests/features/shared)
endif()
