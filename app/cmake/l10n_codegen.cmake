# The catalogue generator: checks app/l10n/data and writes the sources in
# app/l10n/gen.
set(_l10n_root ${CMAKE_CURRENT_LIST_DIR}/../l10n)

add_library(tavro_l10n_codegen STATIC ${_l10n_root}/generator/catalogue.cpp)
target_include_directories(tavro_l10n_codegen PUBLIC ${_l10n_root}/generator)
target_link_libraries(tavro_l10n_codegen PUBLIC nlohmann_json::nlohmann_json)
add_executable(tavro_l10n_gen ${_l10n_root}/generator/main.cpp)
target_link_libraries(tavro_l10n_gen PRIVATE tavro_l10n_codegen)
set_target_properties(tavro_l10n_codegen tavro_l10n_gen PROPERTIES AUTOMOC OFF)

# After editing app/l10n/data: cmake --build <build> --target l10n_regenerate
add_custom_target(l10n_regenerate
  COMMAND tavro_l10n_gen ${_l10n_root}/data ${_l10n_root}/gen
  COMMENT "Regenerating the message catalogue in app/l10n/gen"
  VERBATIM)
