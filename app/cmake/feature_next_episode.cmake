# Finding the next episode's stream that continues the release now playing.
set(_next_src ${CMAKE_CURRENT_LIST_DIR}/../src/features/next_episode)
set(_next_tests ${CMAKE_CURRENT_LIST_DIR}/../tests/features/next_episode)
add_library(tavro_feature_next_episode STATIC
  ${_next_src}/next_episode_matcher.h ${_next_src}/next_episode_matcher.cpp
  ${_next_src}/next_episode_resolution.h ${_next_src}/next_episode_resolution.cpp
  ${_next_src}/up_next.h ${_next_src}/up_next.cpp
  ${_next_src}/up_next_card.h ${_next_src}/up_next_card.cpp)
target_include_directories(tavro_feature_next_episode PUBLIC ${CMAKE_CURRENT_LIST_DIR}/../src)
target_link_libraries(tavro_feature_next_episode PUBLIC tavro_feature_streams tavro_playback tavro_model tavro_ui)

tavro_add_gtest(feature_next_episode_tests QT
  SOURCES ${_next_tests}/next_episode_matcher_test.cpp ${_next_tests}/next_episode_resolution_test.cpp
    ${_next_tests}/up_next_test.cpp ${_next_tests}/up_next_card_test.cpp
  LIBS tavro_feature_next_episode tavro_test_support)

tavro_add_bench(next_episode_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../bench/next_episode/next_episode_bench.cpp
  LIBS tavro_feature_next_episode)
