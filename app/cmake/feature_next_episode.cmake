# Finding the next episode's stream that continues the release now playing.
set(_next_src ${CMAKE_CURRENT_LIST_DIR}/../src/features/next_episode)
set(_next_tests ${CMAKE_CURRENT_LIST_DIR}/../tests/features/next_episode)
add_library(tavro_feature_next_episode STATIC
  ${_next_src}/next_episode_matcher.h ${_next_src}/next_episode_matcher.cpp
  ${_next_src}/next_episode_resolution.h ${_next_src}/next_episode_resolution.cpp
  ${_next_src}/up_next.h ${_next_src}/up_next.cpp
  ${_next_src}/up_next_card.h ${_next_src}/up_next_card.cpp
  ${_next_src}/advancing_layer.h ${_next_src}/advancing_layer.cpp)
target_include_directories(tavro_feature_next_episode PUBLIC ${CMAKE_CURRENT_LIST_DIR}/../src)
target_link_libraries(tavro_feature_next_episode PUBLIC tavro_feature_streams tavro_playback tavro_model tavro_ui)

tavro_add_gtest(feature_next_episode_tests QT
  SOURCES ${_next_tests}/next_episode_matcher_test.cpp ${_next_tests}/next_episode_resolution_test.cpp
    ${_next_tests}/up_next_test.cpp ${_next_tests}/up_next_card_test.cpp
  LIBS tavro_feature_next_episode tavro_test_support)

tavro_add_bench(next_episode_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../bench/next_episode/next_episode_bench.cpp
  LIBS tavro_feature_next_episode)

# The move in the real player: real libmpv, the real core and a real SDK
# add-on on 127.0.0.1 (a process of its own: one core per process).
tavro_add_gtest(next_episode_player_tests QT TIMEOUT 300
  SOURCES ${_next_tests}/next_episode_player_test.cpp
    ${CMAKE_SOURCE_DIR}/native/tests/addons/support/sdk_peer.cpp
  LIBS tavro_feature_player_ui tavro_app_root reelkit_test_support tavro_test_support)
if(TARGET next_episode_player_tests)
  target_include_directories(next_episode_player_tests PRIVATE ${CMAKE_SOURCE_DIR}/reelkit/tests/support
    ${CMAKE_CURRENT_LIST_DIR}/../tests/features/player ${CMAKE_SOURCE_DIR}/native/tests/addons/support
    ${CMAKE_SOURCE_DIR}/testing/include)
  target_compile_definitions(next_episode_player_tests PRIVATE TAVRO_REAL_CORE_DIR="$<TARGET_FILE_DIR:tavro_native>"
    TAVRO_ADDONS_PEER_DIR="${CMAKE_BINARY_DIR}/addons_peer" TAVRO_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")
  add_dependencies(next_episode_player_tests tavro_native)
endif()

# The move of a torrent over real libmpv and the scriptable fake core (a
# process of its own).
tavro_add_gtest(next_episode_move_tests QT TIMEOUT 300
  SOURCES ${_next_tests}/next_episode_move_test.cpp
  LIBS tavro_feature_player_ui tavro_app_root reelkit_test_support tavro_test_support tavro_fake_core_control)
if(TARGET next_episode_move_tests)
  target_include_directories(next_episode_move_tests PRIVATE ${CMAKE_SOURCE_DIR}/reelkit/tests/support
    ${CMAKE_CURRENT_LIST_DIR}/../tests/features/player ${CMAKE_CURRENT_LIST_DIR}/../tests)
  target_compile_definitions(next_episode_move_tests PRIVATE TAVRO_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")
endif()
