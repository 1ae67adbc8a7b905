# Torrent streams: libtorrent-rasterbar and the local HTTP server (Beast).
# libtorrent's Asio types are part of its ABI: it is compiled against the one
# Boost of the tree, the one Debian built the library with.
find_package(LibtorrentRasterbar REQUIRED)

set(_torrent_dir ${CMAKE_CURRENT_SOURCE_DIR}/src/torrent)
target_sources(tavro_native PRIVATE
  ${_torrent_dir}/byte_range.cpp
  ${_torrent_dir}/info_hash.cpp
  ${_torrent_dir}/media_files.cpp
  ${_torrent_dir}/playback_reading.cpp
  ${_torrent_dir}/stream_file.cpp
  ${_torrent_dir}/stream_server.cpp
  ${_torrent_dir}/torrent_service.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/ops/torrent.cpp)
target_link_libraries(tavro_native PRIVATE LibtorrentRasterbar::torrent-rasterbar)

# Test peers: a seeding libtorrent session and a loopback tracker.
if(TAVRO_BUILD_TESTS)
  set(_torrent_tests ${CMAKE_CURRENT_SOURCE_DIR}/tests/torrent)
  add_library(tavro_torrent_testing STATIC
    ${_torrent_tests}/support/http_get.cpp
    ${_torrent_tests}/support/torrent_peer.cpp)
  target_include_directories(tavro_torrent_testing PUBLIC ${_torrent_tests})
  target_link_libraries(tavro_torrent_testing PUBLIC LibtorrentRasterbar::torrent-rasterbar tavro_test_support CURL::libcurl)
  set_target_properties(tavro_torrent_testing PROPERTIES AUTOMOC OFF)

  tavro_add_gtest(tavro_native_torrent_tests
    SOURCES
      ${_torrent_tests}/torrent_units_test.cpp
      ${_torrent_tests}/torrent_stream_test.cpp
    LIBS tavro_core_harness tavro_torrent_testing)
  set_target_properties(tavro_native_torrent_tests PROPERTIES AUTOMOC OFF)
endif()
