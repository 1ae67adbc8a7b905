# Warnings and sanitizers for every target of the project.
add_compile_options(-Wall -Wextra)
if(TAVRO_WERROR)
  add_compile_options(-Werror)
endif()
if(TAVRO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# tavro_add_gtest(name SOURCES a.cpp b.cpp LIBS x y [QT])
# QT: link the Qt test main (QApplication, offscreen platform, private runtime dir).
function(tavro_add_gtest name)
  if(NOT TAVRO_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "QT" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  if(T_QT)
    target_link_libraries(${name} PRIVATE tavro_qt_test_main)
  else()
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gmock ${T_LIBS})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  # PRE_TEST: listing the tests needs no display at build time.
  # The default add-ons and the default relay are switched off: a test that wants them points them at loopback,
  # so no test ever reaches a public address. Remote-control hosting listens on
  # loopback only and device discovery has no targets unless a test names some.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}"
    ENVIRONMENT "TAVRO_CINEMETA_URL=;TAVRO_OPENSUBTITLES_URL=;TAVRO_SYNC_RELAY_URL=;TAVRO_REMOTE_BIND=127.0.0.1;TAVRO_REMOTE_DISCOVERY_TARGETS=")
endfunction()

# tavro_add_bench(name SOURCES a.cpp LIBS x y)
function(tavro_add_bench name)
  if(NOT TAVRO_BUILD_BENCH)
    return()
  endif()
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE benchmark::benchmark ${B_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()
