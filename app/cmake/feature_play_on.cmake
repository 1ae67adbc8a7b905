# The play-on dialog: one stream sent to another device that hosts remote control.
set(_play_on_src ${CMAKE_CURRENT_LIST_DIR}/../src/features/play_on)
set(_play_on_tests ${CMAKE_CURRENT_LIST_DIR}/../tests/features/play_on)
add_library(tavro_feature_play_on STATIC
  ${_play_on_src}/play_on_dialog.h ${_play_on_src}/play_on_dialog.cpp)
target_include_directories(tavro_feature_play_on PUBLIC ${CMAKE_CURRENT_LIST_DIR}/../src)
target_link_libraries(tavro_feature_play_on PUBLIC tavro_ui tavro_services tavro_model tavro_playback)

tavro_add_gtest(feature_play_on_tests QT
  SOURCES ${_play_on_tests}/play_on_dialog_test.cpp
  LIBS tavro_feature_play_on tavro_test_support)
# The remote-control stand-in and loopback host are shared with the remote page's tests.
set(_shared_tests ${CMAKE_CURRENT_LIST_DIR}/../tests/features/shared)
if(TARGET feature_play_on_tests)
  target_include_directories(feature_play_on_tests PRIVATE ${_shared_tests})
endif()

# End to end with a second core instance hosting on 127.0.0.1, in a process of its own.
tavro_add_gtest(feature_play_on_core_tests QT TIMEOUT 180
  SOURCES ${_play_on_tests}/play_on_core_test.cpp
  LIBS tavro_feature_play_on tavro_test_support tavro_core_harness)
if(TARGET feature_play_on_core_tests)
  target_compile_definitions(feature_play_on_core_tests PRIVATE TAVRO_REAL_CORE_DIR="$<TARGET_FILE_DIR:tavro_native>")
  target_include_directories(feature_play_on_core_tests PRIVATE ${_shared_tests})
  add_dependencies(feature_play_on_core_tests tavro_native)
endif()
