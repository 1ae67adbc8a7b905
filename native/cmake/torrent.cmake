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

# Test peers: a seeding libtorrent session and a loopback tracker, for the
# tests and the benchmark. Benchmark-only builds compile the fixture server here.
set(_torrent_tests ${CMAKE_CURRENT_SOURCE_DIR}/tests/torrent)
if(TAVRO_BUILD_TESTS OR TAVRO_BUILD_BENCH)
  add_library(tavro_torrent_testing STATIC
    ${_torrent_tests}/support/http_get.cpp
    ${_torrent_tests}/support/torrent_peer.cpp)
  if(NOT TARGET tavro_test_support)
    target_sources(tavro_torrent_testing PRIVATE ${PROJECT_SOURCE_DIR}/testing/src/http_fixture.cpp)
  endif()
  target_include_directories(tavro_torrent_testing PUBLIC ${_torrent_tests} ${PROJECT_SOURCE_DIR}/testing/include)
  target_link_libraries(tavro_torrent_testing PUBLIC LibtorrentRasterbar::torrent-rasterbar CURL::libcurl Threads::Threads)
  if(TARGET tavro_test_support)
    target_link_libraries(tavro_torrent_testing PUBLIC tavro_test_support)
  endif()
  set_target_properties(tavro_torrent_testing PROPERTIES AUTOMOC OFF)
endif()

if(TAVRO_BUILD_TESTS)
  tavro_add_gtest(tavro_native_torrent_tests
    SOURCES
      ${_torrent_tests}/torrent_units_test.cpp
      ${_torrent_tests}/torrent_stream_test.cpp
    LIBS tavro_core_harness tavro_torrent_testing)
  set_target_properties(tavro_native_torrent_tests PROPERTIES AUTOMOC OFF)

  # Real libmpv plays a stream; linked into this test only (the client loads it at run time).
  pkg_check_modules(TAVRO_TORRENT_MPV REQUIRED IMPORTED_TARGET mpv)
  tavro_add_gtest(tavro_native_torrent_mpv_tests
    SOURCES ${_torrent_tests}/torrent_mpv_test.cpp
    LIBS tavro_core_harness tavro_torrent_testing PkgConfig::TAVRO_TORRENT_MPV)
  set_target_properties(tavro_native_torrent_mpv_tests PROPERTIES AUTOMOC OFF)
endif()

# The benchmark uses the same loopback peers as the tests.
if(TARGET tavro_torrent_testing)
  tavro_add_bench(torrent_stream_bench
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench/torrent/torrent_stream_bench.cpp
    LIBS tavro_native tavro_torrent_testing)
  if(TARGET torrent_stream_bench)
    set_target_properties(torrent_stream_bench PROPERTIES AUTOMOC OFF)
  endif()
endif()
