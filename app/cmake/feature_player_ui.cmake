# The player's interface layers: display, seek bar, panels, tools and the key
# map, over a host interface the player screen implements.
set(_player_ui_src ${CMAKE_CURRENT_LIST_DIR}/../src/features/player_ui)
add_library(tavro_feature_player_ui STATIC
  ${_player_ui_src}/player_ui_state.h
  ${_player_ui_src}/player_ui_text.h ${_player_ui_src}/player_ui_text.cpp
  ${_player_ui_src}/player_controls.h ${_player_ui_src}/player_controls.cpp
  ${_player_ui_src}/player_widgets.h ${_player_ui_src}/player_widgets.cpp
  ${_player_ui_src}/seek_bar.h ${_player_ui_src}/seek_bar.cpp
  ${_player_ui_src}/player_osd.h ${_player_ui_src}/player_osd.cpp
  ${_player_ui_src}/player_panels.h ${_player_ui_src}/player_panels.cpp
  ${_player_ui_src}/player_overlay.h ${_player_ui_src}/player_overlay.cpp
  ${_player_ui_src}/player_screen_ui.h ${_player_ui_src}/player_screen_ui.cpp)
target_include_directories(tavro_feature_player_ui PUBLIC ${CMAKE_CURRENT_LIST_DIR}/../src)
target_link_libraries(tavro_feature_player_ui PUBLIC tavro_ui tavro_model tavro_l10n tavro_trace reelkit reelkit_video
  tavro_feature_player tavro_feature_next_episode)
# The hand-over installs the interface; that library is defined by a later fragment.
cmake_language(DEFER CALL target_link_libraries tavro_app_root PUBLIC tavro_feature_player_ui)

set(_player_ui_tests ${CMAKE_CURRENT_LIST_DIR}/../tests/features/player_ui)
tavro_add_gtest(feature_player_ui_tests QT TIMEOUT 300
  SOURCES
    ${_player_ui_tests}/player_ui_text_test.cpp
    ${_player_ui_tests}/player_controls_test.cpp
    ${_player_ui_tests}/player_overlay_test.cpp
    ${_player_ui_tests}/player_engine_keys_test.cpp
  LIBS tavro_feature_player_ui tavro_test_support reelkit_test_support)
if(TARGET feature_player_ui_tests)
  target_include_directories(feature_player_ui_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../tests/spine)
  target_compile_definitions(feature_player_ui_tests PRIVATE TAVRO_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")
endif()

# The interface on the real player screen (real libmpv, the real core: a
# process of its own).
tavro_add_gtest(player_screen_ui_tests QT TIMEOUT 300
  SOURCES ${_player_ui_tests}/player_screen_ui_test.cpp
  LIBS tavro_feature_player_ui tavro_app_root reelkit_test_support tavro_test_support)
if(TARGET player_screen_ui_tests)
  target_include_directories(player_screen_ui_tests PRIVATE ${CMAKE_SOURCE_DIR}/reelkit/tests/support
    ${CMAKE_CURRENT_LIST_DIR}/../tests/features/player ${CMAKE_CURRENT_LIST_DIR}/../tests/spine)
  target_compile_definitions(player_screen_ui_tests PRIVATE TAVRO_REAL_CORE_DIR="$<TARGET_FILE_DIR:tavro_native>"
    TAVRO_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")
  add_dependencies(player_screen_ui_tests tavro_native)
endif()

# The whole client under a private X server, with a screenshot for people.
tavro_add_gtest(player_ui_process_tests QT TIMEOUT 180
  SOURCES ${_player_ui_tests}/player_ui_process_test.cpp
  LIBS Qt6::Core reelkit_test_support tavro_test_support)
if(TARGET player_ui_process_tests)
  add_dependencies(player_ui_process_tests app)
  target_include_directories(player_ui_process_tests PRIVATE ${CMAKE_SOURCE_DIR}/testing/include
    ${CMAKE_SOURCE_DIR}/reelkit/tests/support ${CMAKE_CURRENT_LIST_DIR}/../tests/spine)
  target_compile_definitions(player_ui_process_tests PRIVATE TAVRO_APP_PATH="$<TARGET_FILE:app>"
    TAVRO_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")
endif()

# The playback benchmark's mode with the display pinned by the tuning panel.
if(TARGET player_playback_bench)
  target_link_libraries(player_playback_bench PRIVATE tavro_feature_player_ui)
endif()
