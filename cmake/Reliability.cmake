# Reliability and security checks beside the ordinary tests:
#   test_reliability  fault, confinement and secret tests (tests/reliability)
#   test_load         bounded load and abuse runs, one at a time
#   fuzz_*            libFuzzer targets (tests/fuzz), only when the compiler is clang
#
# Sanitizer builds are not configured here: `make asan` and `make tsan` pass
# the sanitizer flags for the whole build through CMAKE_CXX_FLAGS.

find_package(GTest REQUIRED)
include(GoogleTest)

set(_lumvar_rel_dir ${PROJECT_SOURCE_DIR}/tests/reliability)
set(_lumvar_rel_sources confinement_test.cpp data_attack_test.cpp fairness_test.cpp faults_test.cpp fuzz_replay_test.cpp
    secrets_test.cpp session_attack_test.cpp storage_attack_test.cpp strand_mode_test.cpp)
list(TRANSFORM _lumvar_rel_sources PREPEND ${_lumvar_rel_dir}/)
# The fuzz targets' bodies, built in too: the replay test runs every file of
# the seed corpus (found crashes included) through them, so each finding
# stays a regression test in every build, with or without clang.
set(_lumvar_fuzz_bodies fuzz_command_line.cpp fuzz_path_resolver.cpp fuzz_reply.cpp)
list(TRANSFORM _lumvar_fuzz_bodies PREPEND ${PROJECT_SOURCE_DIR}/tests/fuzz/)

add_executable(test_reliability ${_lumvar_rel_sources} ${_lumvar_fuzz_bodies})
target_include_directories(test_reliability PRIVATE ${PROJECT_SOURCE_DIR}/tests/fuzz)
target_compile_definitions(test_reliability PRIVATE LUMVAR_FUZZ_REPLAY
  LUMVAR_FUZZ_CORPUS="${PROJECT_SOURCE_DIR}/tests/fuzz/corpus")
# lumvar_app: the fault and secret tests drive the program's ServerApp.
target_link_libraries(test_reliability PRIVATE lumvar_test_support_server lumvar_app GTest::gtest GTest::gtest_main)
gtest_discover_tests(test_reliability DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 LABELS reliability)

add_executable(test_load ${_lumvar_rel_dir}/load_test.cpp)
target_link_libraries(test_load PRIVATE lumvar_test_support_server GTest::gtest GTest::gtest_main)
# Each run holds many sockets and both cores; never beside another test.
gtest_discover_tests(test_load DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600 RUN_SERIAL TRUE LABELS load)

# ---------------------------------------------------------------- fuzzing
# The fuzzed code is compiled again into its own library with coverage
# instrumentation and AddressSanitizer + UndefinedBehaviorSanitizer, so the
# fuzz build needs neither the engine's I/O nor the window.
# Not in a libc++ build: Debian's libFuzzer runtime is built against libstdc++.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND NOT LUMVAR_LIBCXX)
  set(_lumvar_fuzz_flags -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
      -fno-omit-frame-pointer -g -O1)
  add_library(lumvar_fuzz_units STATIC
    ${PROJECT_SOURCE_DIR}/src/common/text.cpp
    ${PROJECT_SOURCE_DIR}/src/ftp/command.cpp
    ${PROJECT_SOURCE_DIR}/src/ftp/reply.cpp
    ${PROJECT_SOURCE_DIR}/src/ftp/session.cpp
    ${PROJECT_SOURCE_DIR}/src/storage/listing.cpp
    ${PROJECT_SOURCE_DIR}/src/storage/fs_storage.cpp
    ${PROJECT_SOURCE_DIR}/src/storage/storage_errors.cpp
    ${PROJECT_SOURCE_DIR}/src/storage/upload_claims.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/temp_dir.cpp)
  target_include_directories(lumvar_fuzz_units PUBLIC ${PROJECT_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated
                             ${CMAKE_BINARY_DIR}/test_layers/support)
  target_compile_options(lumvar_fuzz_units PUBLIC ${_lumvar_fuzz_flags})
  target_link_libraries(lumvar_fuzz_units PUBLIC fmt::fmt ICU::uc OpenSSL::Crypto)

  add_custom_target(fuzz_targets)
  foreach(source IN LISTS _lumvar_fuzz_bodies)
    get_filename_component(target ${source} NAME_WE)
    add_executable(${target} ${source})
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests/fuzz)
    target_link_libraries(${target} PRIVATE lumvar_fuzz_units)
    target_link_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined)
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
    add_dependencies(fuzz_targets ${target})
  endforeach()
endif()
