# The settings page: its frame, the building blocks of its sections, and the
# Debian copyright notices of the linked libraries for its licence list.
set(_settings_src ${CMAKE_CURRENT_LIST_DIR}/../src/features/settings)
set(_settings_tests ${CMAKE_CURRENT_LIST_DIR}/../tests/features/settings)
add_library(tavro_feature_settings STATIC
  ${_settings_src}/settings_blocks.h ${_settings_src}/settings_blocks.cpp
  ${_settings_src}/settings_screen.h ${_settings_src}/settings_screen.cpp
  ${_settings_src}/settings_licences.h ${_settings_src}/settings_licences.cpp
  ${_settings_src}/language_preference_field.h ${_settings_src}/language_preference_field.cpp
  ${_settings_src}/home_shelves_list.h ${_settings_src}/home_shelves_list.cpp)
target_include_directories(tavro_feature_settings PUBLIC ${CMAKE_CURRENT_LIST_DIR}/../src)
target_link_libraries(tavro_feature_settings PUBLIC tavro_ui tavro_services tavro_spine)

# Copied at configure time so the page never ships a stub; the packages are in scripts/setup.
set(_licence_files)
foreach(_pair IN ITEMS "qt6=libqt6core6" "curl=libcurl4" "sqlite=libsqlite3-0" "sodium=libsodium23"
                       "nlohmann-json=nlohmann-json3-dev" "qrencode=libqrencode4" "icu=libicu72")
  string(REPLACE "=" ";" _parts ${_pair})
  list(GET _parts 0 _name)
  list(GET _parts 1 _package)
  set(_source /usr/share/doc/${_package}/copyright)
  if(NOT EXISTS ${_source})
    message(FATAL_ERROR "${_source} is missing: install ${_package} (scripts/setup)")
  endif()
  configure_file(${_source} ${CMAKE_CURRENT_BINARY_DIR}/licences/${_name}.txt COPYONLY)
  list(APPEND _licence_files ${CMAKE_CURRENT_BINARY_DIR}/licences/${_name}.txt)
endforeach()
qt_add_resources(tavro_feature_settings tavro_settings_licences PREFIX /licences
  BASE ${CMAKE_CURRENT_BINARY_DIR}/licences FILES ${_licence_files})

# The project's version is the one the about section shows.
target_compile_definitions(app PRIVATE TAVRO_VERSION="${PROJECT_VERSION}")

# The route table registers the page; that library is defined by a later fragment.
cmake_language(DEFER CALL target_link_libraries tavro_app_root PUBLIC tavro_feature_settings)

tavro_add_gtest(feature_settings_tests QT
  SOURCES
    ${_settings_tests}/settings_keys_test.cpp
    ${_settings_tests}/settings_screen_test.cpp
  LIBS tavro_feature_settings tavro_app_root tavro_test_support)
if(TARGET feature_settings_tests)
  target_compile_definitions(feature_settings_tests PRIVATE TAVRO_REAL_CORE_DIR="$<TARGET_FILE_DIR:tavro_native>")
  add_dependencies(feature_settings_tests tavro_native)
endif()

# Exact reply orders (held reads, refused stores) on the scriptable fake core, in a process of its own.
tavro_add_gtest(feature_settings_fake_core_tests QT
  SOURCES ${_settings_tests}/settings_fake_core_test.cpp ${_settings_tests}/language_fields_fake_core_test.cpp
  LIBS tavro_feature_settings tavro_app_root tavro_test_support tavro_fake_core_control)
if(TARGET feature_settings_fake_core_tests)
  target_include_directories(feature_settings_fake_core_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../tests/model)
endif()

tavro_add_bench(settings_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../bench/settings/settings_bench.cpp
  LIBS tavro_feature_settings)

# The client as a process under Xvfb, walked by keys and the mouse to the page.
tavro_add_gtest(feature_settings_process_tests QT TIMEOUT 300
  SOURCES ${_settings_tests}/settings_process_test.cpp
  LIBS Qt6::Gui tavro_test_support SQLite::SQLite3)
if(TARGET feature_settings_process_tests)
  add_dependencies(feature_settings_process_tests app)
  target_include_directories(feature_settings_process_tests PRIVATE ${CMAKE_SOURCE_DIR}/testing/include
    ${CMAKE_CURRENT_LIST_DIR}/../tests/spine)
  target_compile_definitions(feature_settings_process_tests PRIVATE
    TAVRO_APP_PATH="$<TARGET_FILE:app>" TAVRO_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")
endif()

# The language fields and the home shelves editor in their slots, over the real
# core and SDK add-ons on loopback, in a process of its own.
tavro_add_gtest(feature_settings_slots_tests QT TIMEOUT 240
  SOURCES
    ${_settings_tests}/settings_slots_test.cpp
    ${CMAKE_SOURCE_DIR}/native/tests/addons/support/sdk_peer.cpp
  LIBS tavro_feature_settings tavro_app_root tavro_test_support)
if(TARGET feature_settings_slots_tests)
  target_include_directories(feature_settings_slots_tests PRIVATE ${CMAKE_SOURCE_DIR}/native/tests/addons/support)
  target_compile_definitions(feature_settings_slots_tests PRIVATE
    TAVRO_REAL_CORE_DIR="$<TARGET_FILE_DIR:tavro_native>" TAVRO_ADDONS_PEER_DIR="${CMAKE_BINARY_DIR}/addons_peer")
  add_dependencies(feature_settings_slots_tests tavro_native)
endif()

tavro_add_bench(home_shelves_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../bench/settings/home_shelves_bench.cpp
  LIBS tavro_feature_settings)

# The playback language fields and the home shelves under Xvfb, with SDK add-ons
# standing for the default add-ons.
tavro_add_gtest(feature_settings_slots_process_tests QT TIMEOUT 300
  SOURCES
    ${_settings_tests}/settings_slots_process_test.cpp
    ${CMAKE_SOURCE_DIR}/native/tests/addons/support/sdk_peer.cpp
  LIBS Qt6::Gui tavro_test_support SQLite::SQLite3)
if(TARGET feature_settings_slots_process_tests)
  add_dependencies(feature_settings_slots_process_tests app)
  target_include_directories(feature_settings_slots_process_tests PRIVATE ${CMAKE_SOURCE_DIR}/testing/include
    ${CMAKE_CURRENT_LIST_DIR}/../tests/spine ${CMAKE_SOURCE_DIR}/native/tests/addons/support)
  target_compile_definitions(feature_settings_slots_process_tests PRIVATE
    TAVRO_APP_PATH="$<TARGET_FILE:app>" TAVRO_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots"
    TAVRO_ADDONS_PEER_DIR="${CMAKE_BINARY_DIR}/addons_peer" TAVRO_L10N_DATA="${CMAKE_SOURCE_DIR}/app/l10n/data")
endif()
