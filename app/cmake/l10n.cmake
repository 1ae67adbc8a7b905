# Localized strings: the message catalogue generated from app/l10n/data into
# app/l10n/gen (committed), locale resolution, language tables and date labels.
find_package(ICU 72 REQUIRED COMPONENTS i18n uc)

set(_l10n_root ${CMAKE_CURRENT_LIST_DIR}/../l10n)
set(_l10n_src ${CMAKE_CURRENT_LIST_DIR}/../src)

file(GLOB _l10n_gen_sources CONFIGURE_DEPENDS ${_l10n_root}/gen/*.cpp ${_l10n_root}/gen/*.h)
add_library(tavro_l10n STATIC
  ${_l10n_gen_sources}
  ${_l10n_src}/l10n/l10n.h ${_l10n_src}/l10n/l10n.cpp
  ${_l10n_src}/l10n/languages.h ${_l10n_src}/l10n/languages.cpp
  ${_l10n_src}/l10n/date_labels.h ${_l10n_src}/l10n/date_labels.cpp)
target_include_directories(tavro_l10n PUBLIC ${_l10n_root}/gen ${_l10n_src})
target_link_libraries(tavro_l10n PUBLIC Qt6::Core Qt6::Widgets tavro_async PRIVATE ICU::i18n ICU::uc)

target_link_libraries(app PRIVATE tavro_l10n)

tavro_add_gtest(l10n_tests QT
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/../tests/l10n/catalogue_data_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../tests/l10n/catalogue_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../tests/l10n/locale_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../tests/l10n/languages_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../tests/l10n/date_labels_test.cpp
  LIBS tavro_l10n tavro_l10n_codegen)
if(TARGET l10n_tests)
  target_compile_definitions(l10n_tests PRIVATE
    TAVRO_L10N_DATA_DIR="${_l10n_root}/data" TAVRO_L10N_GEN_DIR="${_l10n_root}/gen")
endif()

tavro_add_bench(l10n_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/../bench/l10n/l10n_bench.cpp LIBS tavro_l10n)
