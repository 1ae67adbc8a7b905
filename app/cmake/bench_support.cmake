# What the client's benchmarks share: the headers of bench/support, and for
# those over the real core its library's folder, built before them.
if(TAVRO_BUILD_BENCH)
  add_library(tavro_bench_support INTERFACE)
  target_include_directories(tavro_bench_support INTERFACE ${CMAKE_CURRENT_LIST_DIR}/../bench/support)

  add_library(tavro_real_core_bench_support INTERFACE)
  target_link_libraries(tavro_real_core_bench_support INTERFACE tavro_bench_support)
  target_compile_definitions(tavro_real_core_bench_support INTERFACE
    TAVRO_REAL_CORE_DIR="$<TARGET_FILE_DIR:tavro_native>")
  add_dependencies(tavro_real_core_bench_support tavro_native)
endif()
