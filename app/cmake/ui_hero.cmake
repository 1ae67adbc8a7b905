# The toolkit's hero banner, loading placeholders, glass panels, entrance
# reveals and expandable text (part of tavro_ui).
set(_hero_root ${CMAKE_CURRENT_LIST_DIR}/..)
set(_hero_src ${_hero_root}/src/ui/widgets)
target_sources(tavro_ui PRIVATE
  ${_hero_src}/entrance_reveal.h ${_hero_src}/entrance_reveal.cpp
  ${_hero_src}/glass_panel.h ${_hero_src}/glass_panel.cpp
  ${_hero_src}/skeleton.h ${_hero_src}/skeleton.cpp
  ${_hero_src}/skeleton_loading.h ${_hero_src}/skeleton_loading.cpp
  ${_hero_src}/expandable_text.h ${_hero_src}/expandable_text.cpp
  ${_hero_src}/hero_banner.h ${_hero_src}/hero_banner.cpp)

if(TAVRO_BUILD_TESTS)
  target_sources(toolkit_gallery PRIVATE ${_hero_root}/tests/toolkit/gallery/scene_hero.cpp)
endif()

tavro_add_gtest(ui_hero_tests QT
  SOURCES
    ${_hero_root}/tests/ui/ui_test_env.cpp
    ${_hero_root}/tests/ui/hero_elements_test.cpp
  LIBS tavro_ui tavro_test_support)
if(TARGET ui_hero_tests)
  target_compile_definitions(ui_hero_tests PRIVATE TAVRO_EMPTY_FONTCONFIG="${_hero_root}/tests/ui/empty-fonts.conf")
endif()

tavro_add_bench(toolkit_hero_bench SOURCES ${_hero_root}/bench/ui/hero_bench.cpp LIBS tavro_ui tavro_test_support)
if(TARGET toolkit_hero_bench)
  add_dependencies(toolkit_hero_bench artwork_fixtures)
  target_compile_definitions(toolkit_hero_bench PRIVATE
    TAVRO_ARTWORK_FIXTURES="${CMAKE_CURRENT_BINARY_DIR}/artwork_fixtures")
endif()
