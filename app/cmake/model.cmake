# The client's data model: core errors, model types and their decoders, the
# remembered playback source, add-on event streams and the facade TavroCore.
set(_model_dir ${CMAKE_CURRENT_LIST_DIR}/../src/model)
add_library(tavro_model STATIC
  ${_model_dir}/errors.cpp
  ${_model_dir}/models_json.cpp
  ${_model_dir}/models_meta.cpp
  ${_model_dir}/models_stream.cpp
  ${_model_dir}/models_events.cpp
  ${_model_dir}/models_library.cpp
  ${_model_dir}/models_addon.cpp
  ${_model_dir}/playback_source.cpp
  ${_model_dir}/errors_friendly.cpp
  ${_model_dir}/core_native.cpp)
target_include_directories(tavro_model PUBLIC ${CMAKE_CURRENT_LIST_DIR}/../src)
# RapidJSON (header-only) reads the large browse payloads; see models_json_fast.h.
find_path(TAVRO_RAPIDJSON_INCLUDE_DIR rapidjson/document.h REQUIRED)
target_include_directories(tavro_model SYSTEM PRIVATE ${TAVRO_RAPIDJSON_INCLUDE_DIR})
target_link_libraries(tavro_model PUBLIC Qt6::Core tavro_async tavro_bridge tavro_l10n nlohmann_json::nlohmann_json)
target_link_libraries(app PRIVATE tavro_model)

set(_model_tests ${CMAKE_CURRENT_LIST_DIR}/../tests/model)
tavro_add_gtest(tavro_model_tests
  SOURCES
    ${_model_tests}/errors_test.cpp
    ${_model_tests}/friendly_error_test.cpp
    ${_model_tests}/models_meta_test.cpp
    ${_model_tests}/models_events_test.cpp
    ${_model_tests}/models_stream_test.cpp
    ${_model_tests}/models_library_test.cpp
    ${_model_tests}/models_addon_test.cpp
    ${_model_tests}/playback_source_test.cpp
  LIBS tavro_model)

tavro_add_gtest(tavro_model_async_tests QT
  SOURCES
    ${_model_tests}/addon_stream_test.cpp
    ${_model_tests}/core_native_test.cpp
  LIBS tavro_model tavro_test_support tavro_fake_core_control)

tavro_add_gtest(tavro_model_exit_tests
  SOURCES ${_model_tests}/addon_stream_exit_test.cpp
  LIBS tavro_model)

tavro_add_bench(tavro_model_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../bench/model/model_bench.cpp
  LIBS tavro_model)
