# The section shell: rail, page area, caption strip, compact bottom bar.
set(_shell_src ${CMAKE_CURRENT_LIST_DIR}/../src/features/shell)
add_library(tavro_feature_shell STATIC
  ${_shell_src}/shell_screen.h ${_shell_src}/shell_screen.cpp)
target_include_directories(tavro_feature_shell PUBLIC ${CMAKE_CURRENT_LIST_DIR}/../src)
target_link_libraries(tavro_feature_shell PUBLIC tavro_ui tavro_spine)

tavro_add_gtest(feature_shell_tests QT
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../tests/features/shell/shell_screen_test.cpp
  LIBS tavro_feature_shell tavro_app_root tavro_test_support)
if(TARGET feature_shell_tests)
  target_compile_definitions(feature_shell_tests PRIVATE TAVRO_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")
endif()
