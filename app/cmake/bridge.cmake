# The bridge to the native core: loading, the call protocol, and one function
# per operation, generated from the core's operation table at build time.
set(_bridge_src ${CMAKE_CURRENT_LIST_DIR}/../src/bridge)
set(_bridge_def ${CMAKE_SOURCE_DIR}/native/include/tavro_operations.def)
set(_bridge_gen ${CMAKE_CURRENT_BINARY_DIR}/bridge_gen)
set(_bridge_inc ${_bridge_gen}/core_api.inc ${_bridge_gen}/core_impl.inc ${_bridge_gen}/core_ops.inc)
add_custom_command(
  OUTPUT ${_bridge_inc}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_bridge_gen}
  COMMAND ${CMAKE_COMMAND} -DDEF=${_bridge_def} -DOUT=${_bridge_gen} -P ${_bridge_src}/generate_operations.cmake
  COMMAND ${CMAKE_COMMAND} -E touch ${_bridge_inc}
  DEPENDS ${_bridge_def} ${_bridge_src}/generate_operations.cmake
  COMMENT "Generating the bridge's operation functions"
  VERBATIM)

add_library(tavro_bridge STATIC
  ${_bridge_src}/core_lib.cpp
  ${_bridge_src}/native_binding.cpp
  ${_bridge_src}/port_registry.cpp
  ${_bridge_src}/wire_codec.cpp
  ${_bridge_inc})
target_include_directories(tavro_bridge PUBLIC ${CMAKE_CURRENT_LIST_DIR}/../src ${_bridge_src} ${_bridge_gen})
target_link_libraries(tavro_bridge PUBLIC tavro_async tavro_native_abi Qt6::Core PRIVATE ${CMAKE_DL_LIBS})
set_target_properties(tavro_bridge PROPERTIES AUTOMOC OFF)

if(TAVRO_BUILD_TESTS)
  tavro_add_gtest(tavro_bridge_tests QT
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/../tests/bridge/wire_codec_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/../tests/bridge/core_lib_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/../tests/bridge/call_protocol_test.cpp
    LIBS tavro_bridge tavro_test_support tavro_fake_core_control)
  # The end-to-end tests load the real core in a process of their own.
  tavro_add_gtest(tavro_bridge_e2e_tests QT
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/../tests/bridge/real_core_test.cpp
    LIBS tavro_bridge tavro_test_support)
  target_compile_definitions(tavro_bridge_e2e_tests PRIVATE
    TAVRO_REAL_CORE_DIR="$<TARGET_FILE_DIR:tavro_native>")
  add_dependencies(tavro_bridge_e2e_tests tavro_native)
endif()

# Round trip and stream delivery over the real core.
tavro_add_bench(tavro_bridge_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../bench/bridge/bridge_bench.cpp
  LIBS tavro_bridge tavro_native)
if(TARGET tavro_bridge_bench)
  target_compile_definitions(tavro_bridge_bench PRIVATE TAVRO_REAL_CORE_DIR="$<TARGET_FILE_DIR:tavro_native>")
endif()
