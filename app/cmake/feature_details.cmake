# The title page: header, actions, trailer; hosts the sources panel.
set(_details_src ${CMAKE_CURRENT_LIST_DIR}/../src/features/details)
set(_details_tests ${CMAKE_CURRENT_LIST_DIR}/../tests/features/details)
add_library(tavro_feature_details STATIC
  ${_details_src}/details_logic.h ${_details_src}/details_logic.cpp
  ${_details_src}/series_logic.h ${_details_src}/series_logic.cpp
  ${_details_src}/series_section.h ${_details_src}/series_section.cpp
  ${_details_src}/wrap_layout.h ${_details_src}/wrap_layout.cpp
  ${_details_src}/page_states.h ${_details_src}/page_states.cpp
  ${_details_src}/details_header.h ${_details_src}/details_header.cpp
  ${_details_src}/details_trailer.h ${_details_src}/details_trailer.cpp
  ${_details_src}/details_screen.h ${_details_src}/details_screen.cpp)
target_include_directories(tavro_feature_details PUBLIC ${CMAKE_CURRENT_LIST_DIR}/../src)
target_link_libraries(tavro_feature_details PUBLIC tavro_ui tavro_services tavro_playback tavro_feature_sources)

# The route table registers the page; that library is defined by a later fragment.
cmake_language(DEFER CALL target_link_libraries tavro_app_root PUBLIC tavro_feature_details)

tavro_add_gtest(feature_details_tests QT
  SOURCES
    ${_details_tests}/details_logic_test.cpp
    ${_details_tests}/details_screen_test.cpp
    ${_details_tests}/series_logic_test.cpp
    ${_details_tests}/series_section_test.cpp
  LIBS tavro_feature_details tavro_test_support tavro_fake_core_control)
if(TARGET feature_details_tests)
  target_include_directories(feature_details_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../tests/model)
endif()

# Over the real core with a real SDK add-on, in a process of its own.
tavro_add_gtest(feature_details_real_core_tests QT TIMEOUT 180
  SOURCES
    ${_details_tests}/details_real_core_test.cpp
    ${CMAKE_SOURCE_DIR}/native/tests/addons/support/sdk_peer.cpp
  LIBS tavro_feature_details tavro_test_support)
if(TARGET feature_details_real_core_tests)
  target_include_directories(feature_details_real_core_tests PRIVATE ${CMAKE_SOURCE_DIR}/native/tests/addons/support)
  target_compile_definitions(feature_details_real_core_tests PRIVATE
    TAVRO_REAL_CORE_DIR="$<TARGET_FILE_DIR:tavro_native>" TAVRO_ADDONS_PEER_DIR="${CMAKE_BINARY_DIR}/addons_peer")
  add_dependencies(feature_details_real_core_tests tavro_native)
endif()

# The page as a real window under Xvfb, with screenshots for people.
if(TAVRO_BUILD_TESTS)
  add_executable(details_preview ${_details_tests}/details_preview.cpp)
  target_link_libraries(details_preview PRIVATE tavro_feature_details tavro_test_support tavro_fake_core_control)
  set_target_properties(details_preview PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
endif()
tavro_add_gtest(feature_details_screenshot_tests QT TIMEOUT 180
  SOURCES ${_details_tests}/details_screenshot_test.cpp
  LIBS tavro_test_support)
if(TARGET feature_details_screenshot_tests)
  add_dependencies(feature_details_screenshot_tests details_preview)
  target_compile_definitions(feature_details_screenshot_tests PRIVATE
    TAVRO_DETAILS_PREVIEW_PATH="$<TARGET_FILE:details_preview>" TAVRO_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")
endif()

tavro_add_bench(details_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../bench/details/details_bench.cpp
  LIBS tavro_feature_details)
if(TARGET details_bench)
  target_include_directories(details_bench PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../tests/features/sources)
endif()

# The real-core suite shared by the screens' end-to-end tests.
if(TARGET feature_details_real_core_tests)
  target_include_directories(feature_details_real_core_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../tests/features/shared)
endif()
