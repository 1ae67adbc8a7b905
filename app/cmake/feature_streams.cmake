# Release facts read from add-on stream texts, and the order of stream offers.
set(_streams_src ${CMAKE_CURRENT_LIST_DIR}/../src/features/streams)
set(_streams_tests ${CMAKE_CURRENT_LIST_DIR}/../tests/features/streams)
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
