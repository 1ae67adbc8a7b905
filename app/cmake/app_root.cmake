# The application root: route table, hand-over and licence notices.
add_library(tavro_app_root STATIC
  ${CMAKE_CURRENT_LIST_DIR}/../src/app/route_table.h ${CMAKE_CURRENT_LIST_DIR}/../src/app/route_table.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/app/hand_over.h ${CMAKE_CURRENT_LIST_DIR}/../src/app/hand_over.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/app/licence_notices.h ${CMAKE_CURRENT_LIST_DIR}/../src/app/licence_notices.cpp)
target_include_directories(tavro_app_root PUBLIC ${CMAKE_CURRENT_LIST_DIR}/../src)
target_link_libraries(tavro_app_root PUBLIC tavro_ui tavro_spine tavro_feature_shell)
target_link_libraries(app PRIVATE tavro_app_root)

tavro_add_gtest(router_tests QT
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/../tests/ui/router_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../tests/ui/router_focus_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../tests/app/hand_over_test.cpp
  LIBS tavro_app_root tavro_test_support)

tavro_add_bench(router_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../bench/ui/router_bench.cpp
  LIBS tavro_app_root)

tavro_add_bench(app_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../bench/app/app_bench.cpp
  LIBS tavro_app_root)

# Every modal surface in a window laid out as the program lays it out.
tavro_add_gtest(modal_texts_tests QT
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../tests/app/modal_texts_test.cpp
  LIBS tavro_app_root tavro_feature_sources tavro_feature_play_on tavro_test_support)
