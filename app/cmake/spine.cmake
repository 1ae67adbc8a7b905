# The client's spine: entry, launch profiles, migration, window bounds,
# start-up controller and screens. main.cpp stays thin.
set(_spine_src ${CMAKE_CURRENT_LIST_DIR}/../src)
add_library(tavro_spine STATIC
  ${_spine_src}/spine/launch_profile.cpp
  ${_spine_src}/spine/migrate.cpp
  ${_spine_src}/spine/distribution.cpp
  ${_spine_src}/spine/window_bounds.cpp
  ${_spine_src}/spine/frame_watchdog.cpp
  ${_spine_src}/spine/fullscreen_controller.cpp
  ${_spine_src}/spine/startup_controller.cpp
  ${_spine_src}/spine/startup_single_instance.cpp
  ${_spine_src}/spine/startup_sequence.cpp
  ${_spine_src}/spine/startup_core.cpp
  ${_spine_src}/spine/startup_recovery.cpp
  ${_spine_src}/spine/error_screen.cpp
)
target_include_directories(tavro_spine PUBLIC ${_spine_src})
target_link_libraries(tavro_spine PUBLIC Qt6::Widgets Qt6::Network tavro_async tavro_bridge tavro_model tavro_trace tavro_services tavro_l10n reelkit)

target_sources(app PRIVATE ${_spine_src}/main.cpp)
target_link_libraries(app PRIVATE tavro_spine)

set(_spine_tests ${CMAKE_CURRENT_LIST_DIR}/../tests/spine)
tavro_add_gtest(spine_tests QT
  SOURCES
    ${_spine_tests}/launch_profile_test.cpp
    ${_spine_tests}/migrate_test.cpp
    ${_spine_tests}/window_bounds_test.cpp
    ${_spine_tests}/frame_watchdog_test.cpp
    ${_spine_tests}/startup_controller_test.cpp
    ${_spine_tests}/screens_test.cpp
    ${_spine_tests}/single_instance_test.cpp
  LIBS tavro_spine tavro_test_support)

# The client run as a process (exit codes, hand-over, recovery screen).
tavro_add_gtest(spine_process_tests QT TIMEOUT 120
  SOURCES ${_spine_tests}/process_test.cpp
  LIBS Qt6::Core SQLite::SQLite3)
if(TARGET spine_process_tests)
  add_dependencies(spine_process_tests app)
  target_include_directories(spine_process_tests PRIVATE ${CMAKE_SOURCE_DIR}/testing/include)
  find_library(TAVRO_SPINE_LIBMPV NAMES libmpv.so.2 mpv REQUIRED)
  target_compile_definitions(spine_process_tests PRIVATE
    TAVRO_APP_PATH="$<TARGET_FILE:app>"
    TAVRO_TEST_LIBMPV="${TAVRO_SPINE_LIBMPV}"
    TAVRO_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")
endif()

# Cold start to the recovery screen and to the main page, measured as a process.
tavro_add_bench(spine_cold_start_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../bench/spine/spine_cold_start_bench.cpp
  LIBS Qt6::Core tavro_bench_support)
if(TARGET spine_cold_start_bench)
  # Beside the client, so it finds the core the same way.
  add_executable(tavro_placeholder_start ${CMAKE_CURRENT_LIST_DIR}/../bench/spine/placeholder_start.cpp)
  set_target_properties(tavro_placeholder_start PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  target_link_libraries(tavro_placeholder_start PRIVATE tavro_spine)
  add_dependencies(spine_cold_start_bench app tavro_placeholder_start)
  target_include_directories(spine_cold_start_bench PRIVATE ${_spine_tests} ${CMAKE_SOURCE_DIR}/testing/include)
  target_compile_definitions(spine_cold_start_bench PRIVATE TAVRO_APP_PATH="$<TARGET_FILE:app>"
    TAVRO_PLACEHOLDER_PATH="$<TARGET_FILE:tavro_placeholder_start>")
endif()

# Home with its first shelf painted, from a cached board and on a new profile,
# against the SDK add-on on loopback.
tavro_add_bench(spine_home_start_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../bench/spine/home_start_bench.cpp
    ${CMAKE_SOURCE_DIR}/native/tests/addons/support/sdk_peer.cpp
  LIBS Qt6::Core SQLite::SQLite3 tavro_bench_support)
if(TARGET spine_home_start_bench)
  add_dependencies(spine_home_start_bench app tavro_addons_peer)
  target_include_directories(spine_home_start_bench PRIVATE ${_spine_tests} ${CMAKE_SOURCE_DIR}/testing/include
    ${CMAKE_SOURCE_DIR}/native/tests/addons/support)
  target_compile_definitions(spine_home_start_bench PRIVATE TAVRO_APP_PATH="$<TARGET_FILE:app>"
    TAVRO_ADDONS_PEER_DIR="${CMAKE_BINARY_DIR}/addons_peer")
endif()

# Resident memory of the client with its home loaded and after one playback.
tavro_add_bench(spine_resident_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../bench/spine/resident_bench.cpp
    ${CMAKE_SOURCE_DIR}/native/tests/addons/support/sdk_peer.cpp
  LIBS Qt6::Core reelkit_test_support tavro_bench_support)
if(TARGET spine_resident_bench)
  add_dependencies(spine_resident_bench app tavro_addons_peer)
  target_include_directories(spine_resident_bench PRIVATE ${_spine_tests} ${CMAKE_SOURCE_DIR}/testing/include
    ${CMAKE_SOURCE_DIR}/native/tests/addons/support)
  target_compile_definitions(spine_resident_bench PRIVATE TAVRO_APP_PATH="$<TARGET_FILE:app>"
    TAVRO_ADDONS_PEER_DIR="${CMAKE_BINARY_DIR}/addons_peer")
endif()

# The client walked end to end as a process under Xvfb: home, a title, its
# sources, the player and back, against the SDK add-on peer and a loopback clip.
tavro_add_gtest(app_walk_tests QT TIMEOUT 180
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/../tests/spine/walk_test.cpp
    ${CMAKE_SOURCE_DIR}/native/tests/addons/support/sdk_peer.cpp
  LIBS Qt6::Core reelkit_test_support tavro_test_support SQLite::SQLite3)
if(TARGET app_walk_tests)
  add_dependencies(app_walk_tests app)
  target_include_directories(app_walk_tests PRIVATE ${CMAKE_SOURCE_DIR}/testing/include
    ${CMAKE_SOURCE_DIR}/reelkit/tests/support ${CMAKE_SOURCE_DIR}/native/tests/addons/support
    ${CMAKE_CURRENT_LIST_DIR}/../tests/spine)
  target_compile_definitions(app_walk_tests PRIVATE TAVRO_APP_PATH="$<TARGET_FILE:app>"
    TAVRO_ADDONS_PEER_DIR="${CMAKE_BINARY_DIR}/addons_peer" TAVRO_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")
  # The walk starts on the home page; without it no title can be reached.
  if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/../src/features/home/home_screen.cpp)
    target_compile_definitions(app_walk_tests PRIVATE TAVRO_WALK_HAS_HOME=1)
  endif()
endif()

# The main road under keys in en, de and ja: focus after every push, pop and
# close, the play-on dialog's texts, Escape and the wheel, with screenshots.
tavro_add_gtest(app_road_tests QT TIMEOUT 300
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/../tests/spine/road_walk_test.cpp
    ${CMAKE_SOURCE_DIR}/native/tests/addons/support/sdk_peer.cpp
  LIBS Qt6::Core reelkit_test_support tavro_test_support SQLite::SQLite3)
if(TARGET app_road_tests)
  add_dependencies(app_road_tests app)
  target_include_directories(app_road_tests PRIVATE ${CMAKE_SOURCE_DIR}/testing/include
    ${CMAKE_SOURCE_DIR}/reelkit/tests/support ${CMAKE_SOURCE_DIR}/native/tests/addons/support
    ${CMAKE_CURRENT_LIST_DIR}/../tests/spine)
  target_compile_definitions(app_road_tests PRIVATE TAVRO_APP_PATH="$<TARGET_FILE:app>"
    TAVRO_ADDONS_PEER_DIR="${CMAKE_BINARY_DIR}/addons_peer" TAVRO_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots"
    TAVRO_L10N_DATA_DIR="${CMAKE_CURRENT_LIST_DIR}/../l10n/data")
endif()
