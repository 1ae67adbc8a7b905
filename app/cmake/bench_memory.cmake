# Memory benchmarks of the client's parts.
tavro_add_bench(playback_memory_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../bench/memory/playback_memory_bench.cpp
  LIBS reelkit_video reelkit_test_support)

# The client benchmarks' shared waits and core start.
if(TARGET playback_memory_bench)
  target_include_directories(playback_memory_bench PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../bench/support)
endif()
