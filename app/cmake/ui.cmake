# The interface toolkit: theme, scrolling, focus, overlays, artwork, shared
# widgets (the hero banner and loading placeholders among them) and the router.
set(_ui_root ${CMAKE_CURRENT_LIST_DIR}/..)
set(_ui_src ${_ui_root}/src/ui)

# Fonts are Debian files embedded at build time: a missing package fails here,
# not on screen.
find_file(TAVRO_FONT_SORA_SEMIBOLD Sora-SemiBold.otf PATHS /usr/share/fonts/opentype/sora REQUIRED NO_DEFAULT_PATH)
find_file(TAVRO_FONT_SORA_BOLD Sora-Bold.otf PATHS /usr/share/fonts/opentype/sora REQUIRED NO_DEFAULT_PATH)
find_file(TAVRO_FONT_SORA_EXTRABOLD Sora-ExtraBold.otf PATHS /usr/share/fonts/opentype/sora REQUIRED NO_DEFAULT_PATH)
find_file(TAVRO_FONT_INTER_REGULAR Inter-Regular.otf PATHS /usr/share/fonts/opentype/inter REQUIRED NO_DEFAULT_PATH)
find_file(TAVRO_FONT_INTER_SEMIBOLD Inter-SemiBold.otf PATHS /usr/share/fonts/opentype/inter REQUIRED NO_DEFAULT_PATH)
find_file(TAVRO_FONT_MATERIAL_ICONS MaterialIcons-Regular.ttf
  PATHS /usr/share/fonts/truetype/material-design-icons-iconfont REQUIRED NO_DEFAULT_PATH)
set(_ui_font_notices
  /usr/share/doc/fonts-sora/copyright
  /usr/share/doc/fonts-inter/copyright
  /usr/share/doc/fonts-material-design-icons-iconfont/copyright)
foreach(_notice IN LISTS _ui_font_notices)
  if(NOT EXISTS ${_notice})
    message(FATAL_ERROR "Font licence notice missing: ${_notice}")
  endif()
endforeach()

# The licence notices of the embedded fonts, one file.
set(_ui_assets ${CMAKE_CURRENT_BINARY_DIR}/ui_assets)
set(_ui_ofl "")
foreach(_notice IN LISTS _ui_font_notices)
  file(READ ${_notice} _text)
  cmake_path(GET _notice PARENT_PATH _pkg_dir)
  cmake_path(GET _pkg_dir FILENAME _pkg)
  string(APPEND _ui_ofl "==> ${_pkg} <==\n${_text}\n")
endforeach()
file(CONFIGURE OUTPUT ${_ui_assets}/OFL.txt CONTENT "${_ui_ofl}")

set(_ui_font_files
  ${TAVRO_FONT_SORA_SEMIBOLD} ${TAVRO_FONT_SORA_BOLD} ${TAVRO_FONT_SORA_EXTRABOLD}
  ${TAVRO_FONT_INTER_REGULAR} ${TAVRO_FONT_INTER_SEMIBOLD} ${TAVRO_FONT_MATERIAL_ICONS}
  ${_ui_assets}/OFL.txt)
foreach(_file IN LISTS _ui_font_files)
  cmake_path(GET _file FILENAME _name)
  set_source_files_properties(${_file} PROPERTIES QT_RESOURCE_ALIAS ${_name})
endforeach()

add_library(tavro_ui STATIC
  ${_ui_src}/theme/palette.h
  ${_ui_src}/theme/theme.h ${_ui_src}/theme/theme.cpp ${_ui_src}/theme/alpha.h
  ${_ui_src}/theme/space.h ${_ui_src}/theme/space.cpp
  ${_ui_src}/theme/icons.h ${_ui_src}/theme/icons.cpp
  ${_ui_src}/theme/tavro_mark.h ${_ui_src}/theme/tavro_mark.cpp
  ${_ui_src}/theme/blur.h ${_ui_src}/theme/blur.cpp
  ${_ui_src}/theme/shadow_cache.h ${_ui_src}/theme/shadow_cache.cpp
  ${_ui_src}/theme/styled_text.h ${_ui_src}/theme/styled_text.cpp ${_ui_src}/theme/styled_text_memo.h
  ${_ui_src}/theme/fast_fade.h ${_ui_src}/theme/fast_fade.cpp
  ${_ui_src}/scroll/curves.h
  ${_ui_src}/scroll/scroll_view.h ${_ui_src}/scroll/scroll_view.cpp ${_ui_src}/scroll/pointer_drag.h
  ${_ui_src}/scroll/scroll_bar.h ${_ui_src}/scroll/scroll_bar.cpp
  ${_ui_src}/scroll/smooth_wheel.h ${_ui_src}/scroll/smooth_wheel.cpp
  ${_ui_src}/scroll/page_column.h ${_ui_src}/scroll/page_column.cpp
  ${_ui_src}/focus/focus_scope.h ${_ui_src}/focus/focus_scope.cpp
  ${_ui_src}/focus/route_scope.h ${_ui_src}/focus/route_scope.cpp
  ${_ui_src}/focus/tv_anchors.h ${_ui_src}/focus/tv_anchors.cpp
  ${_ui_src}/focus/tv_back_modes.h ${_ui_src}/focus/tv_back_modes.cpp
  ${_ui_src}/focus/desktop_input_mode.h ${_ui_src}/focus/desktop_input_mode.cpp
  ${_ui_src}/focus/traversal_policy.h ${_ui_src}/focus/traversal_policy.cpp
  ${_ui_src}/focus/focus_group.h ${_ui_src}/focus/focus_group.cpp
  ${_ui_src}/focus/tv_text.h ${_ui_src}/focus/tv_text.cpp
  ${_ui_src}/focus/tv_control.h ${_ui_src}/focus/tv_control.cpp
  ${_ui_src}/overlay/modal_layer.h ${_ui_src}/overlay/modal_layer.cpp
  ${_ui_src}/overlay/focused_dialog.h ${_ui_src}/overlay/focused_dialog.cpp
  ${_ui_src}/overlay/options_sheet.h ${_ui_src}/overlay/options_sheet.cpp
  ${_ui_src}/overlay/messenger.h ${_ui_src}/overlay/messenger.cpp
  ${_ui_src}/overlay/tooltip_layer.h ${_ui_src}/overlay/tooltip_layer.cpp
  ${_ui_src}/overlay/qr_link_dialog.h ${_ui_src}/overlay/qr_link_dialog.cpp
  ${_ui_src}/overlay/external_link.h ${_ui_src}/overlay/external_link.cpp
  ${_ui_src}/artwork/scheduler.h ${_ui_src}/artwork/scheduler.cpp
  ${_ui_src}/artwork/load_queue.h ${_ui_src}/artwork/load_queue.cpp
  ${_ui_src}/artwork/artwork_cache.h ${_ui_src}/artwork/artwork_cache.cpp
  ${_ui_src}/artwork/artwork_decoder.h ${_ui_src}/artwork/artwork_decoder.cpp
  ${_ui_src}/artwork/memory_image_cache.h ${_ui_src}/artwork/memory_image_cache.cpp
  ${_ui_src}/artwork/artwork_pipeline.h ${_ui_src}/artwork/artwork_pipeline.cpp
  ${_ui_src}/artwork/ambient.h ${_ui_src}/artwork/ambient.cpp
  ${_ui_src}/artwork/lazy_page_gate.h ${_ui_src}/artwork/lazy_page_gate.cpp
  ${_ui_src}/widgets/queued_artwork.h ${_ui_src}/widgets/queued_artwork.cpp
  ${_ui_src}/widgets/poster_card.h ${_ui_src}/widgets/poster_card.cpp
  ${_ui_src}/widgets/desktop_fullscreen_controller.h
  ${_ui_src}/widgets/window_ops.h
  ${_ui_src}/widgets/window_chrome.h ${_ui_src}/widgets/window_chrome.cpp
  ${_ui_src}/widgets/side_rail.h ${_ui_src}/widgets/side_rail.cpp
  ${_ui_src}/widgets/shelf_chevron.h ${_ui_src}/widgets/shelf_chevron.cpp
  ${_ui_src}/widgets/shelf.h ${_ui_src}/widgets/shelf.cpp
  ${_ui_src}/widgets/chip_rail.h ${_ui_src}/widgets/chip_rail.cpp
  ${_ui_src}/widgets/sort_chips.h ${_ui_src}/widgets/sort_chips.cpp
  ${_ui_src}/widgets/entrance_reveal.h ${_ui_src}/widgets/entrance_reveal.cpp
  ${_ui_src}/widgets/glass_panel.h ${_ui_src}/widgets/glass_panel.cpp
  ${_ui_src}/widgets/surface_card.h ${_ui_src}/widgets/surface_card.cpp
  ${_ui_src}/widgets/next_turn.h
  ${_ui_src}/widgets/busy_ring.h ${_ui_src}/widgets/busy_ring.cpp
  ${_ui_src}/widgets/skeleton.h ${_ui_src}/widgets/skeleton.cpp
  ${_ui_src}/widgets/skeleton_loading.h ${_ui_src}/widgets/skeleton_loading.cpp
  ${_ui_src}/widgets/expandable_text.h ${_ui_src}/widgets/expandable_text.cpp
  ${_ui_src}/widgets/hero_banner.h ${_ui_src}/widgets/hero_banner.cpp
  ${_ui_src}/router/location.h ${_ui_src}/router/location.cpp
  ${_ui_src}/router/router.h ${_ui_src}/router/router.cpp
  ${_ui_src}/router/catalog_args.h ${_ui_src}/router/catalog_args.cpp)
qt_add_resources(tavro_ui tavro_ui_assets PREFIX /assets/fonts FILES ${_ui_font_files})
target_include_directories(tavro_ui PUBLIC ${_ui_root}/src)
find_package(PkgConfig REQUIRED)
pkg_check_modules(TAVRO_QRENCODE REQUIRED IMPORTED_TARGET libqrencode)
target_link_libraries(tavro_ui PUBLIC Qt6::Widgets Qt6::Network tavro_async tavro_trace tavro_l10n tavro_services
  tavro_model PRIVATE PkgConfig::TAVRO_QRENCODE)

target_link_libraries(app PRIVATE tavro_ui)

# The toolkit gallery: one scene per part of the toolkit, for people and for the
# screenshot test.
if(TAVRO_BUILD_TESTS)
  set(_gallery ${_ui_root}/tests/ui/gallery)
  add_executable(toolkit_gallery ${_gallery}/gallery_main.cpp ${_gallery}/scene_type.cpp ${_gallery}/scene_scroll.cpp ${_gallery}/scene_focus.cpp ${_gallery}/scene_overlay.cpp ${_gallery}/scene_shell.cpp ${_gallery}/poster_page.h
    ${_gallery}/scene_posters.cpp ${_gallery}/home_page.h ${_gallery}/scene_home.cpp ${_gallery}/scene_shelves.cpp
    ${_gallery}/scene_hero.cpp)
  target_link_libraries(toolkit_gallery PRIVATE tavro_ui tavro_test_support)
  target_include_directories(toolkit_gallery PRIVATE ${_ui_root}/tests/ui)
  set_target_properties(toolkit_gallery PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
endif()

set(_ui_tests ${_ui_root}/tests/ui)
tavro_add_gtest(ui_tests QT
  SOURCES
    ${_ui_tests}/ui_test_env.cpp
    ${_ui_tests}/theme_test.cpp
    ${_ui_tests}/styled_text_test.cpp
    ${_ui_tests}/scroll_test.cpp
    ${_ui_tests}/focus_test.cpp
    ${_ui_tests}/overlay_test.cpp
    ${_ui_tests}/shell_test.cpp
    ${_ui_tests}/artwork_test.cpp
    ${_ui_tests}/queued_artwork_test.cpp
    ${_ui_tests}/poster_card_test.cpp
    ${_ui_tests}/shelf_test.cpp
  LIBS tavro_ui tavro_test_support)
if(TARGET ui_tests)
  target_compile_definitions(ui_tests PRIVATE TAVRO_EMPTY_FONTCONFIG="${_ui_tests}/empty-fonts.conf")
endif()

tavro_add_gtest(ui_hero_tests QT
  SOURCES
    ${_ui_tests}/ui_test_env.cpp
    ${_ui_tests}/hero_elements_test.cpp
  LIBS tavro_ui tavro_test_support)
if(TARGET ui_hero_tests)
  target_compile_definitions(ui_hero_tests PRIVATE TAVRO_EMPTY_FONTCONFIG="${_ui_tests}/empty-fonts.conf")
endif()

# The gallery's scenes as real windows under Xvfb, with screenshots for people.
tavro_add_gtest(ui_gallery_tests QT TIMEOUT 180
  SOURCES ${_ui_tests}/gallery_process_test.cpp
  LIBS Qt6::Core tavro_test_support)
if(TARGET ui_gallery_tests)
  add_dependencies(ui_gallery_tests toolkit_gallery)
  target_compile_definitions(ui_gallery_tests PRIVATE
    TAVRO_GALLERY_PATH="$<TARGET_FILE:toolkit_gallery>"
    TAVRO_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")
endif()

set(_ui_bench ${_ui_root}/bench/ui)
tavro_add_bench(toolkit_theme_bench SOURCES ${_ui_bench}/theme_bench.cpp LIBS tavro_ui)
tavro_add_bench(toolkit_focus_bench SOURCES ${_ui_bench}/focus_bench.cpp LIBS tavro_ui)
tavro_add_bench(toolkit_overlay_bench SOURCES ${_ui_bench}/overlay_bench.cpp LIBS tavro_ui)
tavro_add_bench(toolkit_scroll_bench SOURCES ${_ui_bench}/scroll_bench.cpp LIBS tavro_ui)
if(TARGET toolkit_scroll_bench)
  target_include_directories(toolkit_scroll_bench PRIVATE
    ${_ui_root}/tests/ui/gallery ${_ui_root}/tests/ui ${CMAKE_SOURCE_DIR}/testing/include)
endif()

# Artwork fixtures made by ffmpeg at build time: a poster and a backdrop JPEG.
if(TAVRO_BUILD_BENCH OR TAVRO_BUILD_TESTS)
  find_program(TAVRO_ARTWORK_FFMPEG ffmpeg REQUIRED)
  set(_artwork_fixtures ${CMAKE_CURRENT_BINARY_DIR}/artwork_fixtures)
  add_custom_command(OUTPUT ${_artwork_fixtures}/poster.jpg ${_artwork_fixtures}/backdrop.jpg
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_artwork_fixtures}
    COMMAND ${TAVRO_ARTWORK_FFMPEG} -loglevel error -y -f lavfi -i testsrc2=size=580x859 -frames:v 1 -q:v 3
      ${_artwork_fixtures}/poster.jpg
    COMMAND ${TAVRO_ARTWORK_FFMPEG} -loglevel error -y -f lavfi -i testsrc2=size=1920x1080 -frames:v 1 -q:v 3
      ${_artwork_fixtures}/backdrop.jpg
    VERBATIM)
  add_custom_target(artwork_fixtures DEPENDS ${_artwork_fixtures}/poster.jpg ${_artwork_fixtures}/backdrop.jpg)
endif()
if(TAVRO_BUILD_TESTS)
  add_dependencies(toolkit_gallery artwork_fixtures)
  target_compile_definitions(toolkit_gallery PRIVATE TAVRO_ARTWORK_FIXTURES="${_artwork_fixtures}")
endif()
tavro_add_bench(toolkit_artwork_bench SOURCES ${_ui_bench}/artwork_bench.cpp LIBS tavro_ui tavro_test_support)
if(TARGET toolkit_artwork_bench)
  add_dependencies(toolkit_artwork_bench artwork_fixtures)
  target_compile_definitions(toolkit_artwork_bench PRIVATE TAVRO_ARTWORK_FIXTURES="${_artwork_fixtures}")
endif()
tavro_add_bench(toolkit_poster_bench SOURCES ${_ui_bench}/poster_bench.cpp LIBS tavro_ui tavro_test_support)

# The home page of the toolkit scrolled under a wheel script, offscreen and under Xvfb.
tavro_add_bench(toolkit_home_scroll SOURCES ${_ui_bench}/home_bench.cpp LIBS tavro_ui tavro_test_support)
if(TARGET toolkit_home_scroll)
  add_dependencies(toolkit_home_scroll artwork_fixtures)
  target_include_directories(toolkit_home_scroll PRIVATE
    ${_ui_root}/tests/ui/gallery ${_ui_root}/tests/ui ${CMAKE_SOURCE_DIR}/testing/include)
  target_compile_definitions(toolkit_home_scroll PRIVATE TAVRO_ARTWORK_FIXTURES="${_artwork_fixtures}")
endif()

tavro_add_bench(toolkit_hero_bench SOURCES ${_ui_bench}/hero_bench.cpp LIBS tavro_ui tavro_test_support)
if(TARGET toolkit_hero_bench)
  add_dependencies(toolkit_hero_bench artwork_fixtures)
  target_compile_definitions(toolkit_hero_bench PRIVATE TAVRO_ARTWORK_FIXTURES="${_artwork_fixtures}")
endif()
