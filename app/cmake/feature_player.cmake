# Playback: the window-free pieces other screens build on (play arguments,
# lifecycle, source preparation and leases), and the player screen.
set(_player_src ${CMAKE_CURRENT_LIST_DIR}/../src/features/player)
add_library(tavro_playback STATIC
  ${_player_src}/play_args.h ${_player_src}/play_args.cpp
  ${_player_src}/playback_lifecycle.h ${_player_src}/playback_lifecycle.cpp
  ${_player_src}/playback_source_lease.h ${_player_src}/playback_source_lease.cpp
  ${_player_src}/playback_source_preparer.h ${_player_src}/playback_source_preparer.cpp)
target_include_directories(tavro_playback PUBLIC ${CMAKE_CURRENT_LIST_DIR}/../src)
target_link_libraries(tavro_playback PUBLIC Qt6::Core tavro_async tavro_model tavro_trace tavro_services)

set(_player_tests ${CMAKE_CURRENT_LIST_DIR}/../tests/features/player)
tavro_add_gtest(playback_tests QT
  SOURCES
    ${_player_tests}/playback_lifecycle_test.cpp
    ${_player_tests}/playback_source_preparer_test.cpp
  LIBS tavro_playback tavro_test_support tavro_fake_core_control)
if(TARGET playback_tests)
  target_include_directories(playback_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../tests)
endif()

# The hand-over builds play arguments; that library is defined by a later fragment.
cmake_language(DEFER CALL target_link_libraries tavro_app_root PUBLIC tavro_playback)
