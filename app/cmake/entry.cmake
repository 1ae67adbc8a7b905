# The entry point of the client.
target_sources(app PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../src/main.cpp)
target_link_libraries(app PRIVATE Qt6::Widgets tavro_async)
