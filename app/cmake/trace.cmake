# The client's trace log: one redacted line format shared by every library,
# and the navigation observer.
set(_trace_src ${CMAKE_CURRENT_LIST_DIR}/../src)
add_library(tavro_trace STATIC ${_trace_src}/trace/trace.cpp)
target_include_directories(tavro_trace PUBLIC ${_trace_src})
target_link_libraries(tavro_trace PUBLIC Qt6::Core tavro_async)

tavro_add_gtest(trace_tests QT
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../tests/trace/trace_test.cpp
  LIBS tavro_trace tavro_test_support)
if(TARGET trace_tests)
  target_include_directories(trace_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../tests/spine)
endif()
