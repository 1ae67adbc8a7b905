# Memory benchmarks of the client's parts.
tavro_add_bench(playback_memory_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../bench/memory/playback_memory_bench.cpp
  LIBS reelkit_video reelkit_test_support tavro_bench_support)
