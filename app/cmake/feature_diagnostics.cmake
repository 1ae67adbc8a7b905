# The "/diagnostics" page: engine figures, add-on health, the log timeline and
# the redacted report.
find_package(Qt6 6.4 REQUIRED COMPONENTS DBus)
set(_diagnostics_src ${CMAKE_CURRENT_LIST_DIR}/../src/features/diagnostics)
set(_diagnostics_tests ${CMAKE_CURRENT_LIST_DIR}/../tests/features/diagnostics)
add_library(tavro_feature_diagnostics STATIC
  ${_diagnostics_src}/diagnostics_report.h ${_diagnostics_src}/diagnostics_report.cpp
  ${_diagnostics_src}/diagnostics_screen.h ${_diagnostics_src}/diagnostics_screen.cpp)
target_include_directories(tavro_feature_diagnostics PUBLIC ${CMAKE_CURRENT_LIST_DIR}/../src)
target_link_libraries(tavro_feature_diagnostics PUBLIC tavro_feature_settings tavro_feature_settings_remote
  tavro_ui tavro_services tavro_model tavro_trace tavro_spine Qt6::DBus)

cmake_language(DEFER CALL target_link_libraries tavro_app_root PUBLIC tavro_feature_diagnostics)

# The report's pure parts, without widgets.
tavro_add_gtest(feature_diagnostics_report_tests QT
  SOURCES ${_diagnostics_tests}/diagnostics_report_test.cpp
  LIBS tavro_feature_diagnostics tavro_test_support)

# The page with the real core in a temporary data folder, and a private session bus.
tavro_add_gtest(feature_diagnostics_tests QT TIMEOUT 240
  SOURCES ${_diagnostics_tests}/diagnostics_screen_test.cpp
  LIBS tavro_feature_diagnostics tavro_test_support)
if(TARGET feature_diagnostics_tests)
  target_compile_definitions(feature_diagnostics_tests PRIVATE TAVRO_REAL_CORE_DIR="$<TARGET_FILE_DIR:tavro_native>")
  add_dependencies(feature_diagnostics_tests tavro_native)
endif()

tavro_add_bench(diagnostics_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../bench/diagnostics/diagnostics_bench.cpp
  LIBS tavro_feature_diagnostics)

# The client as a process under Xvfb, from the settings page to the report.
tavro_add_gtest(feature_diagnostics_process_tests QT TIMEOUT 400
  SOURCES ${_diagnostics_tests}/diagnostics_process_test.cpp
  LIBS Qt6::Gui tavro_test_support SQLite::SQLite3)
if(TARGET feature_diagnostics_process_tests)
  add_dependencies(feature_diagnostics_process_tests app)
  target_include_directories(feature_diagnostics_process_tests PRIVATE ${CMAKE_SOURCE_DIR}/testing/include
    ${CMAKE_CURRENT_LIST_DIR}/../tests/spine)
  target_compile_definitions(feature_diagnostics_process_tests PRIVATE
    TAVRO_APP_PATH="$<TARGET_FILE:app>" TAVRO_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")
endif()
