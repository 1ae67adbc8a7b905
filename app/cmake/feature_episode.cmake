# The page of one episode: header, actions, neighbours; hosts the sources panel.
set(_episode_src ${CMAKE_CURRENT_LIST_DIR}/../src/features/episode)
set(_episode_tests ${CMAKE_CURRENT_LIST_DIR}/../tests/features/episode)
add_library(tavro_feature_episode STATIC
  ${_episode_src}/episode_logic.h ${_episode_src}/episode_logic.cpp
  ${_episode_src}/episode_hero.h ${_episode_src}/episode_hero.cpp
  ${_episode_src}/episode_screen.h ${_episode_src}/episode_screen.cpp)
target_include_directories(tavro_feature_episode PUBLIC ${CMAKE_CURRENT_LIST_DIR}/../src)
target_link_libraries(tavro_feature_episode PUBLIC tavro_feature_details)

# The route table registers the page; that library is defined by a later fragment.
cmake_language(DEFER CALL target_link_libraries tavro_app_root PUBLIC tavro_feature_episode)

tavro_add_gtest(feature_episode_tests QT
  SOURCES
    ${_episode_tests}/episode_logic_test.cpp
    ${_episode_tests}/episode_screen_test.cpp
  LIBS tavro_feature_episode tavro_test_support tavro_fake_core_control)
if(TARGET feature_episode_tests)
  target_include_directories(feature_episode_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../tests/model
    ${CMAKE_CURRENT_LIST_DIR}/../tests/features/sources)
endif()

# Over the real core with a real SDK add-on, in a process of its own.
tavro_add_gtest(feature_episode_real_core_tests QT TIMEOUT 180
  SOURCES
    ${_episode_tests}/episode_real_core_test.cpp
    ${CMAKE_SOURCE_DIR}/native/tests/addons/support/sdk_peer.cpp
  LIBS tavro_feature_episode tavro_test_support)
if(TARGET feature_episode_real_core_tests)
  target_include_directories(feature_episode_real_core_tests PRIVATE ${CMAKE_SOURCE_DIR}/native/tests/addons/support)
  target_compile_definitions(feature_episode_real_core_tests PRIVATE
    TAVRO_REAL_CORE_DIR="$<TARGET_FILE_DIR:tavro_native>" TAVRO_ADDONS_PEER_DIR="${CMAKE_BINARY_DIR}/addons_peer")
  add_dependencies(feature_episode_real_core_tests tavro_native)
endif()

# The page as a real window under Xvfb, with screenshots for people.
if(TAVRO_BUILD_TESTS)
  add_executable(episode_preview ${_episode_tests}/episode_preview.cpp)
  target_link_libraries(episode_preview PRIVATE tavro_feature_episode tavro_test_support tavro_fake_core_control)
  target_include_directories(episode_preview PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../tests/features/sources)
  set_target_properties(episode_preview PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
endif()
tavro_add_gtest(feature_episode_screenshot_tests QT TIMEOUT 180
  SOURCES ${_episode_tests}/episode_screenshot_test.cpp
  LIBS tavro_test_support)
if(TARGET feature_episode_screenshot_tests)
  add_dependencies(feature_episode_screenshot_tests episode_preview)
  target_compile_definitions(feature_episode_screenshot_tests PRIVATE
    TAVRO_EPISODE_PREVIEW_PATH="$<TARGET_FILE:episode_preview>" TAVRO_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")
endif()
