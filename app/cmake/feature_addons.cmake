# The add-ons page: install by address, clipboard or link, directories, and the
# installed add-ons' order, state, configuration and home shelves.
# QTest drives the drag handle with real mouse events.
find_package(Qt6 6.4 REQUIRED COMPONENTS Test)
set(_addons_src ${CMAKE_CURRENT_LIST_DIR}/../src/features/addons)
set(_addons_tests ${CMAKE_CURRENT_LIST_DIR}/../tests/features/addons)
add_library(tavro_feature_addons STATIC
  ${_addons_src}/addon_icons.h
  ${_addons_src}/clipboard_link.h ${_addons_src}/clipboard_link.cpp
  ${_addons_src}/addon_dialogs.h ${_addons_src}/addon_dialogs.cpp
  ${_addons_src}/addon_tile.h ${_addons_src}/addon_tile.cpp
  ${_addons_src}/stremio_import_dialog.h ${_addons_src}/stremio_import_dialog.cpp
  ${_addons_src}/addons_screen.h ${_addons_src}/addons_screen.cpp)
# Batched with the other sources, GCC's inlining sees a maybe-uninitialised JSON
# value in the dialog's empty result, which it does not alone.
set_source_files_properties(${_addons_src}/stremio_import_dialog.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
target_include_directories(tavro_feature_addons PUBLIC ${CMAKE_CURRENT_LIST_DIR}/../src)
target_link_libraries(tavro_feature_addons PUBLIC tavro_feature_settings tavro_ui tavro_services tavro_spine)
# The route table's "/addons" factory lives in the hand-over.
cmake_language(DEFER CALL target_link_libraries tavro_app_root PUBLIC tavro_feature_addons)

tavro_add_gtest(feature_addons_tests QT
  SOURCES
    ${_addons_tests}/clipboard_link_test.cpp
    ${_addons_tests}/addons_screen_test.cpp
    ${_addons_tests}/stremio_import_test.cpp
  LIBS tavro_feature_addons tavro_test_support)
if(TARGET feature_addons_tests)
  target_include_directories(feature_addons_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../tests/services
    ${CMAKE_CURRENT_LIST_DIR}/../tests/spine)
endif()

# Over the real core with SDK add-ons and loopback fixtures, in a process of its own.
tavro_add_gtest(feature_addons_real_core_tests QT TIMEOUT 240
  SOURCES
    ${_addons_tests}/addons_real_core_test.cpp
    ${CMAKE_SOURCE_DIR}/native/tests/addons/support/sdk_peer.cpp
  LIBS tavro_feature_addons tavro_test_support Qt6::Test)
if(TARGET feature_addons_real_core_tests)
  target_include_directories(feature_addons_real_core_tests PRIVATE ${CMAKE_SOURCE_DIR}/native/tests/addons/support
    ${CMAKE_CURRENT_LIST_DIR}/../tests/spine)
  target_compile_definitions(feature_addons_real_core_tests PRIVATE
    TAVRO_REAL_CORE_DIR="$<TARGET_FILE_DIR:tavro_native>" TAVRO_ADDONS_PEER_DIR="${CMAKE_BINARY_DIR}/addons_peer")
  add_dependencies(feature_addons_real_core_tests tavro_native)
endif()

tavro_add_bench(addons_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../bench/addons/addons_bench.cpp
  LIBS tavro_feature_addons tavro_test_support)

# The client as a process under Xvfb, started with an install link.
tavro_add_gtest(feature_addons_process_tests QT TIMEOUT 300
  SOURCES
    ${_addons_tests}/addons_process_test.cpp
    ${CMAKE_SOURCE_DIR}/native/tests/addons/support/sdk_peer.cpp
  LIBS Qt6::Gui tavro_test_support SQLite::SQLite3)
if(TARGET feature_addons_process_tests)
  add_dependencies(feature_addons_process_tests app)
  target_include_directories(feature_addons_process_tests PRIVATE ${CMAKE_SOURCE_DIR}/testing/include
    ${CMAKE_SOURCE_DIR}/native/tests/addons/support ${CMAKE_CURRENT_LIST_DIR}/../tests/spine)
  target_compile_definitions(feature_addons_process_tests PRIVATE
    TAVRO_APP_PATH="$<TARGET_FILE:app>" TAVRO_ADDONS_PEER_DIR="${CMAKE_BINARY_DIR}/addons_peer"
    TAVRO_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")
endif()

# The Stremio import dialog with exact reply orders, on the scriptable fake core.
tavro_add_gtest(feature_addons_fake_core_tests QT
  SOURCES ${_addons_tests}/stremio_fake_core_test.cpp
  LIBS tavro_feature_addons tavro_test_support tavro_fake_core_control)
if(TARGET feature_addons_fake_core_tests)
  target_include_directories(feature_addons_fake_core_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../tests/model)
endif()

# The real-core suite shared by the screens' end-to-end tests.
if(TARGET feature_addons_real_core_tests)
  target_include_directories(feature_addons_real_core_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../tests/features/shared)
endif()
