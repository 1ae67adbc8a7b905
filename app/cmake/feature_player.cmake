# The player screen and its backend.
set(_player_src ${CMAKE_CURRENT_LIST_DIR}/../src/features/player)
add_library(tavro_feature_player STATIC
  ${_player_src}/texture_backend.h ${_player_src}/texture_backend.cpp
  ${_player_src}/playback_subscriptions.h
  ${_player_src}/player_error_banner.h ${_player_src}/player_error_banner.cpp
  ${_player_src}/player_screen.h ${_player_src}/player_screen.cpp
  ${_player_src}/player_screen_playback.cpp ${_player_src}/player_screen_control.cpp
  ${_player_src}/player_screen_next.cpp)
target_include_directories(tavro_feature_player PUBLIC ${CMAKE_CURRENT_LIST_DIR}/../src)
target_link_libraries(tavro_feature_player PUBLIC tavro_playback tavro_ui tavro_spine tavro_l10n reelkit reelkit_video
  tavro_feature_next_episode)

set(_player_tests ${CMAKE_CURRENT_LIST_DIR}/../tests/features/player)
# The backend and the screen over real libmpv, the real core and a loopback server.
tavro_add_gtest(player_screen_tests QT TIMEOUT 300
  SOURCES
    ${_player_tests}/texture_backend_test.cpp
    ${_player_tests}/player_screen_test.cpp
  LIBS tavro_feature_player tavro_app_root reelkit_test_support tavro_test_support)
if(TARGET player_screen_tests)
  target_include_directories(player_screen_tests PRIVATE ${CMAKE_SOURCE_DIR}/reelkit/tests/support)
  target_compile_definitions(player_screen_tests PRIVATE TAVRO_REAL_CORE_DIR="$<TARGET_FILE_DIR:tavro_native>")
  add_dependencies(player_screen_tests tavro_native)
endif()

# The whole route playing the 1080p30 clip against the render API alone.
tavro_add_bench(player_playback_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../bench/player/player_playback_bench.cpp
  LIBS tavro_feature_player tavro_app_root reelkit_test_support reelkit_video_bench_support)
if(TARGET player_playback_bench)
  target_compile_definitions(player_playback_bench PRIVATE TAVRO_REAL_CORE_DIR="$<TARGET_FILE_DIR:tavro_native>")
  add_dependencies(player_playback_bench tavro_native)
endif()

# An engine that never starts and the scriptable fake core, in a process of their own.
if(TAVRO_BUILD_TESTS)
  add_executable(player_failure_tests ${_player_tests}/player_screen_fake_core_test.cpp)
  target_link_libraries(player_failure_tests PRIVATE tavro_qt_test_main GTest::gtest tavro_feature_player
    tavro_app_root reelkit_test_support tavro_test_support tavro_fake_core_control)
  target_include_directories(player_failure_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../tests)
  add_test(NAME player_failure_tests COMMAND player_failure_tests)
  set_tests_properties(player_failure_tests PROPERTIES TIMEOUT 120
    ENVIRONMENT "LIBMPV_LIBRARY_PATH=$<TARGET_FILE:tavro_stub_mpv_failinit>;TAVRO_REMOTE_BIND=127.0.0.1")
endif()

# The hand-over builds play arguments; that library is defined by a later fragment.
cmake_language(DEFER CALL target_link_libraries tavro_app_root PUBLIC tavro_feature_player)

# The client as a process with the pacing measurement.
tavro_add_gtest(player_process_tests QT TIMEOUT 240
  SOURCES ${_player_tests}/player_process_test.cpp
  LIBS reelkit_test_support tavro_test_support Qt6::Core)
if(TARGET player_process_tests)
  add_dependencies(player_process_tests app)
  target_include_directories(player_process_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../tests/spine
    ${CMAKE_SOURCE_DIR}/testing/include)
  target_compile_definitions(player_process_tests PRIVATE TAVRO_APP_PATH="$<TARGET_FILE:app>"
    TAVRO_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")
endif()
