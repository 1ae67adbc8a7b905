# Warnings and sanitizers for every target of the project.
add_compile_options(-Wall -Wextra)
if(TAVRO_WERROR)
  add_compile_options(-Werror)
endif()
# LLVM's linker: the tests and benchmarks are ~170 executables, and GNU ld's
# share of a two-core build was a tenth.
find_program(TAVRO_LLD ld.lld)
if(TAVRO_LLD)
  add_link_options(-fuse-ld=lld)
endif()
if(TAVRO_UNITY)
  # In a batch every source but the first counts as a header, so GCC takes file-local
  # types used by a source's own classes for an ODR risk across units.
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
endif()
if(TAVRO_SANITIZE)
  # -O1, as the sanitizers' own guides advise: instrumented -O2 code compiles much slower for little speed.
  add_compile_options(-O1 -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# What every test runs with, so that no test reaches or even resolves an
# address outside the machine and none writes into a real home folder: the
# default add-ons, the update feed and the default relay off; Trakt, the Stremio
# API and the DHT bootstrap pointed at a closed loopback port; remote control on
# loopback with ports of the system's choosing and no discovery targets; a
# private home; and the network guard preloaded (testing/net_guard.c), which
# refuses and reports any outside connection or name look-up. A test that wants
# a service points it at loopback itself.
set(TAVRO_TEST_HOME ${CMAKE_BINARY_DIR}/test-home)
set(TAVRO_NET_GUARD_LIBRARY ${CMAKE_BINARY_DIR}/lib/libtavro_net_guard.so)
set(TAVRO_NET_GUARD_REPORT ${CMAKE_BINARY_DIR}/net-guard-report.txt)
set(TAVRO_TEST_ENVIRONMENT
  "TAVRO_CINEMETA_URL="
  "TAVRO_OPENSUBTITLES_URL="
  "TAVRO_UPDATE_URL="
  "TAVRO_SYNC_RELAY_URL="
  "TAVRO_TRAKT_URL=http://127.0.0.1:9"
  "TAVRO_STREMIO_API_URL=http://127.0.0.1:9"
  "TAVRO_TORRENT_DHT_BOOTSTRAP=127.0.0.1:9"
  "TAVRO_REMOTE_BIND=127.0.0.1"
  "TAVRO_REMOTE_PORT=0"
  "TAVRO_REMOTE_DISCOVERY_PORT=0"
  "TAVRO_REMOTE_DISCOVERY_TARGETS="
  "HOME=${TAVRO_TEST_HOME}"
  "XDG_DATA_HOME=${TAVRO_TEST_HOME}/data"
  "XDG_CONFIG_HOME=${TAVRO_TEST_HOME}/config"
  "XDG_CACHE_HOME=${TAVRO_TEST_HOME}/cache"
  "LD_PRELOAD=${TAVRO_NET_GUARD_LIBRARY}"
  "TAVRO_NET_GUARD_REPORT=${TAVRO_NET_GUARD_REPORT}")
# Sanitizer reports of every test process, children included, go to files that
# the fixture's clean-up checks (testing/sanitizer_fixture.cmake); known faults of
# third-party libraries are suppressed in testing/sanitizer/, each with its reason.
set(TAVRO_SANITIZER_REPORTS ${CMAKE_BINARY_DIR}/sanitizer-reports)
if(TAVRO_SANITIZE)
  set(_supp ${CMAKE_SOURCE_DIR}/testing/sanitizer)
  # The guard is preloaded ahead of the sanitizer runtime.
  list(APPEND TAVRO_TEST_ENVIRONMENT
    "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1:log_path=${TAVRO_SANITIZER_REPORTS}/asan:suppressions=${_supp}/asan.supp"
    "LSAN_OPTIONS=suppressions=${_supp}/lsan.supp:print_suppressions=0"
    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:log_path=${TAVRO_SANITIZER_REPORTS}/ubsan:suppressions=${_supp}/ubsan.supp")
endif()

# The tests the sanitized run (scripts/test --sanitize) builds and runs: those of
# the libraries that hold our own logic (runtime, model, bridge, services, trace,
# core, relay). Screens, process tests under Xvfb and benchmarks stay out, so the
# run fits beside the ordinary one in CI. They carry the label `sanitized`.
set(TAVRO_SANITIZED_TESTS
  tavro_async_tests tavro_async_exit_tests
  tavro_test_support_tests tavro_wait_tests
  tavro_model_tests tavro_model_async_tests tavro_model_exit_tests
  tavro_bridge_tests tavro_bridge_e2e_tests
  trace_tests
  services_tests services_real_core_tests services_sync_real_core_tests
  tavro_native_core_tests tavro_corelib_tests tavro_native_library_tests
  tavro_addons_tests tavro_native_addons_tests tavro_native_stremio_tests
  tavro_native_update_tests tavro_native_trakt_tests tavro_native_remote_tests
  tavro_sync_crypto_tests tavro_native_sync_tests tavro_native_torrent_tests
  relay_unit_tests relay_process_tests)
if(TAVRO_BUILD_TESTS)
  add_custom_target(tavro_sanitized_tests)
endif()
# The fixture every test requires: its set-up clears the guard's report, its
# clean-up fails when the report names anything.
set(TAVRO_TEST_FIXTURE tavro_net_guard)

# A CMake string literal of a list, for generated scripts.
function(_tavro_cmake_literal out list)
  string(REPLACE "\\" "\\\\" text "${list}")
  string(REPLACE "\"" "\\\"" text "${text}")
  string(REPLACE "$" "\\$" text "${text}")
  set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()

# The isolation environment goes first, so a test's own variables win.
function(_tavro_isolate_directory_tests)
  get_directory_property(tests TESTS)
  foreach(test IN LISTS tests)
    get_test_property(${test} ENVIRONMENT own)
    if(NOT own)
      set(own "")
    endif()
    get_test_property(${test} FIXTURES_SETUP setup)
    get_test_property(${test} FIXTURES_CLEANUP cleanup)
    set_property(TEST ${test} PROPERTY ENVIRONMENT ${TAVRO_TEST_ENVIRONMENT} ${own})
    if(NOT setup AND NOT cleanup)
      set_property(TEST ${test} APPEND PROPERTY FIXTURES_REQUIRED ${TAVRO_TEST_FIXTURE})
    endif()
  endforeach()
endfunction()

# Gives every test of the calling directory (add_test and tavro_add_gtest) the
# isolation environment, once, when the directory is done.
function(tavro_isolate_tests)
  if(NOT TAVRO_BUILD_TESTS)
    return()
  endif()
  get_directory_property(scheduled TAVRO_ISOLATION_SCHEDULED)
  if(NOT scheduled)
    set_directory_properties(PROPERTIES TAVRO_ISOLATION_SCHEDULED ON)
    cmake_language(DEFER CALL _tavro_isolate_directory_tests)
  endif()
endfunction()

# tavro_add_gtest(name SOURCES a.cpp b.cpp LIBS x y [QT] [TIMEOUT s] [LABELS a b])
# QT: link the Qt test main (QApplication, offscreen platform, private runtime dir).
function(tavro_add_gtest name)
  if(NOT TAVRO_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "QT" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  # The tests' own code is not worth optimising: it is a third of the build's
  # compile time, and the libraries it drives keep the build's optimisation.
  target_compile_options(${name} PRIVATE -O0)
  if(T_QT)
    target_link_libraries(${name} PRIVATE tavro_qt_test_main)
  else()
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gmock ${T_LIBS})
  add_dependencies(${name} tavro_net_guard)
  # The SDK add-on peer's modules come with the build, before any test that starts it.
  list(FILTER T_SOURCES INCLUDE REGEX "/sdk_peer\\.cpp$")
  if(T_SOURCES)
    add_dependencies(${name} tavro_addons_peer)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  if(name IN_LIST TAVRO_SANITIZED_TESTS)
    list(APPEND T_LABELS sanitized)
    add_dependencies(tavro_sanitized_tests ${name})
  endif()
  # PRE_TEST: listing the tests needs no display at build time. Its PROPERTIES
  # split every list into words, so the lists are set by a script of our own
  # that CTest reads after the discovered tests.
  # Disabled tests (children that a test runs itself) are not registered.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST TEST_LIST ${name}_TESTS TEST_FILTER "-*DISABLED_*"
    PROPERTIES TIMEOUT ${T_TIMEOUT})
  _tavro_cmake_literal(environment "${TAVRO_TEST_ENVIRONMENT}")
  set(properties "ENVIRONMENT ${environment} FIXTURES_REQUIRED ${TAVRO_TEST_FIXTURE}")
  if(T_LABELS)
    _tavro_cmake_literal(labels "${T_LABELS}")
    string(APPEND properties " LABELS ${labels}")
  endif()
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}_isolation.cmake)
  file(WRITE ${script} "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES ${properties})\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
  tavro_isolate_tests()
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

# Every target defined under dir and its subdirectories.
function(_tavro_targets_in dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _tavro_targets_in(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# tavro_tests_and_programs: what scripts/test builds, everything but the
# benchmarks (scripts/bench builds those) and what only they use. Called last.
function(tavro_add_test_build_target)
  add_custom_target(tavro_tests_and_programs)
  _tavro_targets_in(${CMAKE_SOURCE_DIR} targets)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    get_target_property(output ${t} RUNTIME_OUTPUT_DIRECTORY)
    get_target_property(excluded ${t} EXCLUDE_FROM_ALL)
    if(t STREQUAL "tavro_tests_and_programs" OR type STREQUAL "INTERFACE_LIBRARY" OR excluded
       OR output STREQUAL "${CMAKE_BINARY_DIR}/bench" OR t MATCHES "_bench")
      continue()
    endif()
    add_dependencies(tavro_tests_and_programs ${t})
  endforeach()
endfunction()
