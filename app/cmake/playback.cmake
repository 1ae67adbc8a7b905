# Playback: the window-free pieces screens build on (play arguments and requests,
# lifecycle, source preparation and leases, tuning, errors).
set(_playback_src ${CMAKE_CURRENT_LIST_DIR}/../src/playback)
add_library(tavro_playback STATIC
  ${_playback_src}/play_request.h
  ${_playback_src}/play_args.h ${_playback_src}/play_args.cpp
  ${_playback_src}/playback_lifecycle.h ${_playback_src}/playback_lifecycle.cpp
  ${_playback_src}/playback_source_lease.h ${_playback_src}/playback_source_lease.cpp
  ${_playback_src}/playback_source_preparer.h ${_playback_src}/playback_source_preparer.cpp
  ${_playback_src}/playback_tuning.h ${_playback_src}/playback_tuning.cpp
  ${_playback_src}/playback_errors.h ${_playback_src}/playback_errors.cpp)
target_include_directories(tavro_playback PUBLIC ${CMAKE_CURRENT_LIST_DIR}/../src)
target_link_libraries(tavro_playback PUBLIC Qt6::Core tavro_async tavro_model tavro_trace tavro_services)

set(_playback_tests ${CMAKE_CURRENT_LIST_DIR}/../tests/playback)
tavro_add_gtest(playback_tests QT
  SOURCES
    ${_playback_tests}/playback_lifecycle_test.cpp
    ${_playback_tests}/playback_source_preparer_test.cpp
    ${_playback_tests}/playback_tuning_test.cpp
    ${_playback_tests}/playback_errors_test.cpp
  LIBS tavro_playback tavro_test_support tavro_fake_core_control)
if(TARGET playback_tests)
  target_include_directories(playback_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../tests)
endif()
