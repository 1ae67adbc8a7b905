# The player's interface layers: display, seek bar, panels, tools and the key
# map, over a host interface the player screen implements.
set(_player_ui_src ${CMAKE_CURRENT_LIST_DIR}/../src/features/player/ui)
add_library(tavro_feature_player_ui STATIC
  ${_player_ui_src}/player_ui_state.h
  ${_player_ui_src}/player_ui_text.h ${_player_ui_src}/player_ui_text.cpp
  ${_player_ui_src}/player_controls.h ${_player_ui_src}/player_controls.cpp
  ${_player_ui_src}/player_widgets.h ${_player_ui_src}/player_widgets.cpp
  ${_player_ui_src}/seek_bar.h ${_player_ui_src}/seek_bar.cpp
  ${_player_ui_src}/player_osd.h ${_player_ui_src}/player_osd.cpp
  ${_player_ui_src}/player_panels.h ${_player_ui_src}/player_panels.cpp
  ${_player_ui_src}/player_overlay.h ${_player_ui_src}/player_overlay.cpp)
target_include_directories(tavro_feature_player_ui PUBLIC ${CMAKE_CURRENT_LIST_DIR}/../src)
target_link_libraries(tavro_feature_player_ui PUBLIC tavro_ui tavro_model tavro_l10n tavro_trace reelkit reelkit_video)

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
