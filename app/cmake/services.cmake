# App-wide services: state that outlives screens. No service holds a widget.
set(_services_src ${CMAKE_CURRENT_LIST_DIR}/../src)
add_library(tavro_services STATIC
  ${_services_src}/services/services.cpp
  ${_services_src}/services/settings_service.cpp)
target_include_directories(tavro_services PUBLIC ${_services_src})
target_link_libraries(tavro_services PUBLIC Qt6::Core tavro_async tavro_model tavro_trace)

tavro_add_gtest(services_tests QT
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../tests/services/settings_service_test.cpp
  LIBS tavro_services tavro_test_support)
if(TARGET services_tests)
  target_include_directories(services_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../tests/spine)
endif()
