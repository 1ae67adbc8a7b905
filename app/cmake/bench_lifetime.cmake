# Lifetime benchmarks: what repeated use leaves behind.
tavro_add_bench(player_leave_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../bench/lifetime/player_leave_bench.cpp
  LIBS tavro_feature_player tavro_feature_player_ui tavro_app_root reelkit_test_support)
if(TARGET player_leave_bench)
  target_compile_definitions(player_leave_bench PRIVATE TAVRO_REAL_CORE_DIR="$<TARGET_FILE_DIR:tavro_native>")
  add_dependencies(player_leave_bench tavro_native)
endif()

# The client benchmarks' shared waits and core start.
if(TARGET player_leave_bench)
  target_include_directories(player_leave_bench PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../bench/support)
endif()
