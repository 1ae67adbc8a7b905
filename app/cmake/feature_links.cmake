# Links in the client's own scheme and stremio links: the system's handler
# store (desktop entries and mimeapps.list here, the registry on Windows), the
# start-up registration and the add-ons page's switch.
set(_links_src ${CMAKE_CURRENT_LIST_DIR}/../src/features/links)
set(_links_tests ${CMAKE_CURRENT_LIST_DIR}/../tests/features/links)
add_library(tavro_feature_links STATIC
  ${_links_src}/protocol_links.h ${_links_src}/protocol_links.cpp
  ${_links_src}/platform_link_handlers.h ${_links_src}/platform_link_handlers.cpp
  ${_links_src}/windows_link_commands.h ${_links_src}/windows_link_commands.cpp
  ${_links_src}/stremio_links_switch.h ${_links_src}/stremio_links_switch.cpp)
if(WIN32)
  target_sources(tavro_feature_links PRIVATE
    ${_links_src}/windows_link_handlers.h ${_links_src}/windows_link_handlers.cpp)
else()
  target_sources(tavro_feature_links PRIVATE
    ${_links_src}/xdg_link_handlers.h ${_links_src}/xdg_link_handlers.cpp)
endif()
target_include_directories(tavro_feature_links PUBLIC ${CMAKE_CURRENT_LIST_DIR}/../src)
target_link_libraries(tavro_feature_links PUBLIC tavro_feature_settings tavro_ui tavro_services tavro_model)
# The hand-over runs the start-up registration and gives the add-ons page its switch.
cmake_language(DEFER CALL target_link_libraries tavro_app_root PUBLIC tavro_feature_links)

tavro_add_gtest(feature_links_tests QT
  SOURCES
    ${_links_tests}/xdg_link_handlers_test.cpp
    ${_links_tests}/protocol_links_test.cpp
    ${_links_tests}/windows_link_commands_test.cpp
    ${_links_tests}/stremio_links_switch_test.cpp
  LIBS tavro_feature_links tavro_feature_addons tavro_test_support)

# The client under Xvfb: the desktop's opener hands a link to the running client.
tavro_add_gtest(feature_links_process_tests QT TIMEOUT 300
  SOURCES ${_links_tests}/links_process_test.cpp
  LIBS Qt6::Gui tavro_test_support SQLite::SQLite3)
if(TARGET feature_links_process_tests)
  add_dependencies(feature_links_process_tests app)
  target_include_directories(feature_links_process_tests PRIVATE ${CMAKE_SOURCE_DIR}/testing/include
    ${CMAKE_CURRENT_LIST_DIR}/../tests/spine)
  target_compile_definitions(feature_links_process_tests PRIVATE
    TAVRO_APP_PATH="$<TARGET_FILE:app>" TAVRO_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")
endif()
