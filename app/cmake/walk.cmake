# The client walked end to end as a process under Xvfb: home, a title, its
# sources, the player and back, against the SDK add-on peer and a loopback clip.
tavro_add_gtest(app_walk_tests QT TIMEOUT 180
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/../tests/spine/walk_test.cpp
    ${CMAKE_SOURCE_DIR}/native/tests/addons/support/sdk_peer.cpp
  LIBS Qt6::Core reelkit_test_support tavro_test_support)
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
