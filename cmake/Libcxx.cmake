# The C++ libraries the build links, for either standard library.
#
# LUMVAR_LIBCXX builds everything against clang's libc++, the standard
# library macOS has, so that a Linux machine checks what Apple's toolchain
# will see. The system's C++ libraries there (fmt, GoogleTest) were built
# against libstdc++ and cannot be linked into libc++ code: fmt is then used
# header-only and GoogleTest is compiled from the source Debian ships. The C
# libraries (OpenSSL, GLFW, ICU's C++ classes, which pass no standard types)
# link either way.

option(LUMVAR_LIBCXX "Build against libc++ (clang): fmt header-only, GoogleTest from source" OFF)
set(LUMVAR_GTEST_SOURCE_DIR "/usr/src/googletest" CACHE PATH
    "GoogleTest source tree, compiled into a libc++ build")

if(NOT LUMVAR_LIBCXX)
  find_package(fmt REQUIRED)
  return()
endif()

if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "LUMVAR_LIBCXX needs clang (-DCMAKE_CXX_COMPILER=clang++)")
endif()
add_compile_options(-stdlib=libc++)
add_link_options(-stdlib=libc++)

# fmt::fmt as the header-only form of the installed fmt.
find_path(LUMVAR_FMT_INCLUDE_DIR fmt/format.h REQUIRED)
add_library(fmt::fmt INTERFACE IMPORTED)
target_include_directories(fmt::fmt INTERFACE ${LUMVAR_FMT_INCLUDE_DIR})
target_compile_definitions(fmt::fmt INTERFACE FMT_HEADER_ONLY=1)

if(LUMVAR_BUILD_TESTS)
  if(NOT EXISTS "${LUMVAR_GTEST_SOURCE_DIR}/CMakeLists.txt")
    message(FATAL_ERROR "No GoogleTest source in ${LUMVAR_GTEST_SOURCE_DIR} (Debian: the googletest package)")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(${LUMVAR_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # The source tree names its targets as the installed package does
  # (GTest::gtest, ...): with them defined, find_package(GTest) takes these
  # instead of the libstdc++ build.
  foreach(target gtest gtest_main gmock gmock_main)
    target_compile_options(${target} PRIVATE -w)
  endforeach()
endif()
