# HTTP for the core's account and update clients (Trakt, Stremio, the update feed).
target_sources(tavro_native PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../src/net/core_http.cpp)
