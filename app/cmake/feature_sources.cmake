# The sources panel: the gathering (no widgets) and the panel's rows and sections.
set(_panel_src ${CMAKE_CURRENT_LIST_DIR}/../src/features/sources)
add_library(tavro_feature_sources STATIC
  ${_panel_src}/addons_help.h
  ${_panel_src}/sources_gathering.h ${_panel_src}/sources_gathering.cpp
  ${_panel_src}/sources_panel.h ${_panel_src}/sources_panel.cpp ${_panel_src}/sources_panel_play.cpp)
target_include_directories(tavro_feature_sources PUBLIC ${CMAKE_CURRENT_LIST_DIR}/../src)
target_link_libraries(tavro_feature_sources PUBLIC tavro_feature_streams tavro_feature_play_on tavro_playback tavro_ui tavro_services tavro_model tavro_spine)

set(_panel_tests ${CMAKE_CURRENT_LIST_DIR}/../tests/features/sources)
tavro_add_gtest(feature_sources_tests QT
  SOURCES
    ${_panel_tests}/sources_gathering_test.cpp
    ${_panel_tests}/sources_panel_test.cpp
    ${_panel_tests}/sources_play_test.cpp
  LIBS tavro_feature_sources tavro_test_support tavro_fake_core_control)
if(TARGET feature_sources_tests)
  target_include_directories(feature_sources_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../tests)
endif()

# Over the real core and SDK add-ons, in a process of their own; screenshots under Xvfb.
tavro_add_gtest(feature_sources_core_tests QT TIMEOUT 240
  SOURCES
    ${_panel_tests}/sources_core_test.cpp
    ${CMAKE_SOURCE_DIR}/native/tests/addons/support/sdk_peer.cpp
  LIBS tavro_feature_sources tavro_test_support)
if(TARGET feature_sources_core_tests)
  target_include_directories(feature_sources_core_tests PRIVATE ${CMAKE_SOURCE_DIR}/native/tests/addons/support
    ${_panel_tests})
  target_compile_definitions(feature_sources_core_tests PRIVATE
    TAVRO_REAL_CORE_DIR="$<TARGET_FILE_DIR:tavro_native>" TAVRO_ADDONS_PEER_DIR="${CMAKE_BINARY_DIR}/addons_peer"
    TAVRO_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")
  add_dependencies(feature_sources_core_tests tavro_native)
endif()

tavro_add_bench(sources_panel_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../bench/sources/sources_panel_bench.cpp
  LIBS tavro_feature_sources)
if(TARGET sources_panel_bench)
  target_include_directories(sources_panel_bench PRIVATE ${_panel_tests})
endif()
