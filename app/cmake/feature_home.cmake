# The home page: hero, notices, continue watching and the board's shelves.
set(_home_src ${CMAKE_CURRENT_LIST_DIR}/../src/features/home)
add_library(tavro_feature_home STATIC
  ${_home_src}/home_logic.h ${_home_src}/home_logic.cpp
  ${_home_src}/home_widgets.h ${_home_src}/home_widgets.cpp
  ${_home_src}/home_notices.h ${_home_src}/home_notices.cpp
  ${_home_src}/continue_watching_menu.h ${_home_src}/continue_watching_menu.cpp
  ${_home_src}/home_screen.h ${_home_src}/home_screen.cpp)
target_include_directories(tavro_feature_home PUBLIC ${CMAKE_CURRENT_LIST_DIR}/../src)
target_link_libraries(tavro_feature_home PUBLIC tavro_ui tavro_services tavro_native_abi)
# The route table's "/" factory lives in the hand-over.
cmake_language(DEFER CALL target_link_libraries tavro_app_root PUBLIC tavro_feature_home)

set(_home_tests ${CMAKE_CURRENT_LIST_DIR}/../tests/features/home)
tavro_add_gtest(feature_home_tests QT
  SOURCES
    ${_home_tests}/home_logic_test.cpp
    ${_home_tests}/home_notices_test.cpp
    ${_home_tests}/home_screen_test.cpp
  LIBS tavro_feature_home tavro_test_support)
if(TARGET feature_home_tests)
  target_include_directories(feature_home_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../tests/services
    ${CMAKE_CURRENT_LIST_DIR}/../tests/spine)
endif()

# Over the real core, in a process of its own.
tavro_add_gtest(feature_home_real_core_tests QT TIMEOUT 180
  SOURCES
    ${_home_tests}/home_real_core_test.cpp
    ${CMAKE_SOURCE_DIR}/native/tests/addons/support/sdk_peer.cpp
  LIBS tavro_feature_home tavro_test_support)
if(TARGET feature_home_real_core_tests)
  target_include_directories(feature_home_real_core_tests PRIVATE ${CMAKE_SOURCE_DIR}/native/tests/addons/support
    ${CMAKE_CURRENT_LIST_DIR}/../tests/spine)
  target_compile_definitions(feature_home_real_core_tests PRIVATE
    TAVRO_REAL_CORE_DIR="$<TARGET_FILE_DIR:tavro_native>" TAVRO_ADDONS_PEER_DIR="${CMAKE_BINARY_DIR}/addons_peer")
  add_dependencies(feature_home_real_core_tests tavro_native)
endif()

# The client as a process under Xvfb, with an SDK add-on as its catalogue source.
tavro_add_gtest(feature_home_process_tests QT TIMEOUT 180
  SOURCES
    ${_home_tests}/home_process_test.cpp
    ${CMAKE_SOURCE_DIR}/native/tests/addons/support/sdk_peer.cpp
  LIBS Qt6::Gui tavro_test_support SQLite::SQLite3)
if(TARGET feature_home_process_tests)
  add_dependencies(feature_home_process_tests app)
  target_include_directories(feature_home_process_tests PRIVATE ${CMAKE_SOURCE_DIR}/testing/include
    ${CMAKE_SOURCE_DIR}/native/tests/addons/support ${CMAKE_CURRENT_LIST_DIR}/../tests/spine)
  target_compile_definitions(feature_home_process_tests PRIVATE
    TAVRO_APP_PATH="$<TARGET_FILE:app>" TAVRO_ADDONS_PEER_DIR="${CMAKE_BINARY_DIR}/addons_peer"
    TAVRO_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")
endif()

tavro_add_bench(home_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../bench/home/home_bench.cpp
  LIBS tavro_feature_home tavro_test_support)
if(TARGET home_bench)
  target_include_directories(home_bench PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../bench/ui ${_home_tests}
    ${CMAKE_CURRENT_LIST_DIR}/../tests/services ${CMAKE_CURRENT_LIST_DIR}/../tests/spine)
endif()

# The real-core suite shared by the screens' end-to-end tests.
if(TARGET feature_home_real_core_tests)
  target_include_directories(feature_home_real_core_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../tests/features/shared)
endif()
