# Stream offers: release facts read from add-on texts, the sources panel and
# the play-on dialog.
set(_streams_src ${CMAKE_CURRENT_LIST_DIR}/../src/features/streams)
set(_streams_tests ${CMAKE_CURRENT_LIST_DIR}/../tests/streams)
add_library(tavro_feature_streams STATIC
  ${_streams_src}/release_info.h ${_streams_src}/release_info.cpp)
target_include_directories(tavro_feature_streams PUBLIC ${CMAKE_CURRENT_LIST_DIR}/../src)
target_link_libraries(tavro_feature_streams PUBLIC tavro_model)

tavro_add_gtest(feature_streams_release_tests QT
  SOURCES
    ${_streams_tests}/release_info_test.cpp
    ${_streams_tests}/release_info_differential_test.cpp
  LIBS tavro_feature_streams)
if(TARGET feature_streams_release_tests)
  target_compile_definitions(feature_streams_release_tests PRIVATE
    TAVRO_RELEASE_ORACLE="${_streams_tests}/release_info_oracle.js"
    TAVRO_RELEASE_CORPUS="${_streams_tests}/data/release_names_dev.jsonl")
endif()

tavro_add_bench(release_info_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../bench/streams/release_info_bench.cpp
  LIBS tavro_feature_streams)
if(TARGET release_info_bench)
  target_compile_definitions(release_info_bench PRIVATE
    TAVRO_RELEASE_CORPUS="${_streams_tests}/data/release_names_dev.jsonl")
endif()

# The play-on dialog: one stream sent to another device that hosts remote control.
add_library(tavro_feature_play_on STATIC
  ${_streams_src}/play_on_dialog.h ${_streams_src}/play_on_dialog.cpp)
target_include_directories(tavro_feature_play_on PUBLIC ${CMAKE_CURRENT_LIST_DIR}/../src)
target_link_libraries(tavro_feature_play_on PUBLIC tavro_ui tavro_services tavro_model)

tavro_add_gtest(feature_play_on_tests QT
  SOURCES ${_streams_tests}/play_on_dialog_test.cpp
  LIBS tavro_feature_play_on tavro_test_support)

# End to end with a second core instance hosting on 127.0.0.1, in a process of its own.
tavro_add_gtest(feature_play_on_core_tests QT TIMEOUT 180
  SOURCES ${_streams_tests}/play_on_core_test.cpp
  LIBS tavro_feature_play_on tavro_test_support tavro_core_harness)
if(TARGET feature_play_on_core_tests)
  target_compile_definitions(feature_play_on_core_tests PRIVATE TAVRO_REAL_CORE_DIR="$<TARGET_FILE_DIR:tavro_native>")
  add_dependencies(feature_play_on_core_tests tavro_native)
endif()
