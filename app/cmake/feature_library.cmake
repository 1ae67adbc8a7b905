# The library page: continue watching, downloads, the release calendar and the saved titles.
find_package(Qt6 6.4 REQUIRED COMPONENTS DBus)
set(_library_src ${CMAKE_CURRENT_LIST_DIR}/../src/features/library)
set(_library_tests ${CMAKE_CURRENT_LIST_DIR}/../tests/features/library)
add_library(tavro_feature_library STATIC
  ${_library_src}/library_logic.h ${_library_src}/library_logic.cpp
  ${_library_src}/show_in_folder.h ${_library_src}/show_in_folder.cpp
  ${_library_src}/download_tile.h ${_library_src}/download_tile.cpp
  ${_library_src}/library_screen.h ${_library_src}/library_screen.cpp)
target_include_directories(tavro_feature_library PUBLIC ${CMAKE_CURRENT_LIST_DIR}/../src)
target_link_libraries(tavro_feature_library PUBLIC tavro_feature_home tavro_feature_catalog tavro_playback tavro_ui
  tavro_services Qt6::DBus)
# The route table's "/library" factory lives in the hand-over.
cmake_language(DEFER CALL target_link_libraries tavro_app_root PUBLIC tavro_feature_library)

tavro_add_gtest(feature_library_tests QT
  SOURCES
    ${_library_tests}/library_logic_test.cpp
    ${_library_tests}/library_screen_test.cpp
    ${_library_tests}/show_in_folder_test.cpp
  LIBS tavro_feature_library tavro_test_support)
if(TARGET feature_library_tests)
  target_include_directories(feature_library_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../tests/services
    ${CMAKE_CURRENT_LIST_DIR}/../tests/spine)
endif()

# Over the real core: downloads from a loopback fixture, the calendar from an SDK
# add-on, in a process of its own.
tavro_add_gtest(feature_library_real_core_tests QT TIMEOUT 180
  SOURCES
    ${_library_tests}/library_real_core_test.cpp
    ${CMAKE_SOURCE_DIR}/native/tests/addons/support/sdk_peer.cpp
  LIBS tavro_feature_library tavro_test_support)
if(TARGET feature_library_real_core_tests)
  target_include_directories(feature_library_real_core_tests PRIVATE ${CMAKE_SOURCE_DIR}/native/tests/addons/support
    ${CMAKE_CURRENT_LIST_DIR}/../tests/spine)
  target_compile_definitions(feature_library_real_core_tests PRIVATE
    TAVRO_REAL_CORE_DIR="$<TARGET_FILE_DIR:tavro_native>" TAVRO_ADDONS_PEER_DIR="${CMAKE_BINARY_DIR}/addons_peer")
  add_dependencies(feature_library_real_core_tests tavro_native)
endif()

tavro_add_bench(library_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../bench/library/library_bench.cpp
  LIBS tavro_feature_library tavro_test_support)
if(TARGET library_bench)
  target_include_directories(library_bench PRIVATE ${_library_tests})
endif()

# The client as a process under Xvfb, walked to the page by keys and mouse.
tavro_add_gtest(feature_library_process_tests QT TIMEOUT 300
  SOURCES
    ${_library_tests}/library_process_test.cpp
    ${CMAKE_SOURCE_DIR}/native/tests/addons/support/sdk_peer.cpp
  LIBS Qt6::Gui tavro_test_support SQLite::SQLite3)
if(TARGET feature_library_process_tests)
  add_dependencies(feature_library_process_tests app)
  target_include_directories(feature_library_process_tests PRIVATE ${CMAKE_SOURCE_DIR}/testing/include
    ${CMAKE_SOURCE_DIR}/native/tests/addons/support ${CMAKE_CURRENT_LIST_DIR}/../tests/spine)
  target_compile_definitions(feature_library_process_tests PRIVATE
    TAVRO_APP_PATH="$<TARGET_FILE:app>" TAVRO_ADDONS_PEER_DIR="${CMAKE_BINARY_DIR}/addons_peer"
    TAVRO_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")
endif()

# The real-core suite shared by the screens' end-to-end tests.
if(TARGET feature_library_real_core_tests)
  target_include_directories(feature_library_real_core_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../tests/features/shared)
endif()
