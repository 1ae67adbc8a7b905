# The core's own operations: initialiser, data folder, operation ids, settings, log.
target_sources(tavro_native PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/../src/ops/core_ops.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/ops/settings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/ops/trace.cpp)

tavro_add_gtest(tavro_native_core_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/../tests/core_frame_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../tests/core_ops_test.cpp
  LIBS tavro_core_harness)
