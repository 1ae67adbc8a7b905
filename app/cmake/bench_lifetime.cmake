# Lifetime benchmarks: what repeated use leaves behind.
tavro_add_bench(player_leave_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../bench/lifetime/player_leave_bench.cpp
  LIBS tavro_feature_player tavro_feature_player_ui tavro_app_root reelkit_test_support
    tavro_real_core_bench_support)
