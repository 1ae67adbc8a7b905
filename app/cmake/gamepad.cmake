# Game pads drive the client like the keyboard: SDL's game-controller API,
# translated into key events.
find_package(SDL2 REQUIRED CONFIG)
set(_gamepad_src ${CMAKE_CURRENT_LIST_DIR}/../src)
add_library(tavro_gamepad STATIC
  ${_gamepad_src}/gamepad/gamepad_translator.h ${_gamepad_src}/gamepad/gamepad_translator.cpp
  ${_gamepad_src}/gamepad/gamepad_keys.h ${_gamepad_src}/gamepad/gamepad_keys.cpp
  ${_gamepad_src}/gamepad/sdl_gamepad.h ${_gamepad_src}/gamepad/sdl_gamepad.cpp)
target_include_directories(tavro_gamepad PUBLIC ${_gamepad_src})
# Only SDL's headers: the library is loaded at run time when the pads start.
target_include_directories(tavro_gamepad SYSTEM PRIVATE $<TARGET_PROPERTY:SDL2::SDL2,INTERFACE_INCLUDE_DIRECTORIES>)
target_link_libraries(tavro_gamepad PUBLIC Qt6::Widgets tavro_trace)
# The hand-over starts it; that library is defined by a later fragment.
cmake_language(DEFER CALL target_link_libraries tavro_app_root PRIVATE tavro_gamepad)

tavro_add_gtest(gamepad_tests QT
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../tests/gamepad/gamepad_test.cpp
  LIBS tavro_gamepad SDL2::SDL2 tavro_test_support)

# The pad walking the home in the shell.
tavro_add_gtest(gamepad_home_walk_tests QT
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../tests/gamepad/gamepad_home_walk_test.cpp
  LIBS tavro_gamepad tavro_feature_home tavro_feature_shell tavro_app_root SDL2::SDL2 tavro_test_support)
if(TARGET gamepad_home_walk_tests)
  target_include_directories(gamepad_home_walk_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../tests/features/home
    ${CMAKE_CURRENT_LIST_DIR}/../tests/services ${CMAKE_CURRENT_LIST_DIR}/../tests/spine)
endif()

tavro_add_bench(gamepad_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../bench/gamepad/gamepad_bench.cpp
  LIBS tavro_gamepad SDL2::SDL2)
