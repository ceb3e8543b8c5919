# The window: the drawing library (src/ui, and src/app apart from the plain
# application state), the fonts compiled into it, the executable and the
# window tests.
#
# This file is also run as a script (cmake -P) to turn one file (a font, the
# icon) into a C++ source holding its bytes, so the program needs no such
# files at run time.

if(CMAKE_SCRIPT_MODE_FILE)
  # Script mode: -DINPUT=<file> -DOUTPUT=<file.cpp> -DSYMBOL=<name>
  file(READ "${INPUT}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR byte_count "${hex_length} / 2")
  # 32 bytes per source line, each as a \xNN escape in a string literal:
  # much faster to compile than a braced list of numbers.
  string(REPEAT "[0-9a-f]" 64 line_pattern)
  string(REGEX REPLACE "(${line_pattern})" "\\1\n" lines "${hex}")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" lines "${lines}")
  string(REPLACE "\n" "\"\n\"" lines "${lines}")
  file(WRITE "${OUTPUT}.tmp"
    "// Generated from ${INPUT}; do not edit.\n"
    "#include <cstddef>\n"
    "namespace lumvar::embedded {\n"
    "extern const unsigned char ${SYMBOL}[];\n"
    "extern const std::size_t ${SYMBOL}_size;\n"
    "alignas(4) const unsigned char ${SYMBOL}[${byte_count} + 1] =\n\"${lines}\";\n"
    "const std::size_t ${SYMBOL}_size = ${byte_count};\n"
    "}  // namespace lumvar::embedded\n")
  file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
  return()
endif()

pkg_check_modules(IMGUI REQUIRED IMPORTED_TARGET imgui)
pkg_check_modules(GLFW3 REQUIRED IMPORTED_TARGET glfw3)
find_package(OpenGL REQUIRED)

# Noto Sans for the page text (its proportions give the intended layout) and
# DejaVu Sans Mono for the activity lines; both cover every Turkish letter.
if(APPLE)
  set(_lumvar_default_sans_dir "$ENV{HOME}/Library/Fonts")
  set(_lumvar_default_mono_dir "$ENV{HOME}/Library/Fonts")
else()
  set(_lumvar_default_sans_dir "/usr/share/fonts/truetype/noto")
  set(_lumvar_default_mono_dir "/usr/share/fonts/truetype/dejavu")
endif()
set(LUMVAR_FONT_SANS_DIR "${_lumvar_default_sans_dir}" CACHE PATH
    "Folder holding NotoSans-Regular.ttf and NotoSans-Bold.ttf")
set(LUMVAR_FONT_MONO_DIR "${_lumvar_default_mono_dir}" CACHE PATH
    "Folder holding DejaVuSansMono.ttf")

set(_lumvar_embedded
  "${LUMVAR_FONT_SANS_DIR}/NotoSans-Regular.ttf|font_regular"
  "${LUMVAR_FONT_SANS_DIR}/NotoSans-Bold.ttf|font_bold"
  "${LUMVAR_FONT_MONO_DIR}/DejaVuSansMono.ttf|font_mono"
  # The window's icon, decoded at start (app/window_icon.cpp).
  "${PROJECT_SOURCE_DIR}/dist/linux/lumvar-ftp-server.png|window_icon_png")
set(_lumvar_embedded_sources)
set(_lumvar_window_cmake "${CMAKE_CURRENT_LIST_FILE}")
foreach(entry IN LISTS _lumvar_embedded)
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 input)
  list(GET fields 1 symbol)
  get_filename_component(file_name "${input}" NAME)
  if(NOT EXISTS "${input}")
    message(FATAL_ERROR "${input} not found; set LUMVAR_FONT_SANS_DIR / LUMVAR_FONT_MONO_DIR")
  endif()
  set(output "${CMAKE_CURRENT_BINARY_DIR}/generated/${symbol}.cpp")
  add_custom_command(
    OUTPUT "${output}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_CURRENT_BINARY_DIR}/generated"
    COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${output} -DSYMBOL=${symbol}
            -P "${_lumvar_window_cmake}"
    DEPENDS "${input}" "${_lumvar_window_cmake}"
    COMMENT "Embedding ${file_name}"
    VERBATIM)
  list(APPEND _lumvar_embedded_sources "${output}")
endforeach()

set(_lumvar_ui_root ${CMAKE_BINARY_DIR}/layers/ui)
file(MAKE_DIRECTORY ${_lumvar_ui_root})
file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/ui ${_lumvar_ui_root}/ui SYMBOLIC)
set(_lumvar_window_sources
  ui/activity_panel.cpp ui/control_panel.cpp ui/layout.cpp ui/text_wrap.cpp ui/users_panel.cpp ui/widgets.cpp
  app/creation.cpp app/fonts.cpp app/frame.cpp app/frame_wake.cpp app/theme.cpp app/url_opener.cpp
  app/window_icon.cpp app/window_shell.cpp)
list(TRANSFORM _lumvar_window_sources PREPEND ${PROJECT_SOURCE_DIR}/src/)
add_library(lumvar_window STATIC ${_lumvar_window_sources} ${_lumvar_embedded_sources})
target_include_directories(lumvar_window PUBLIC ${_lumvar_ui_root} ${IMGUI_INCLUDEDIR}/backends)
target_link_libraries(lumvar_window PUBLIC lumvar_core PkgConfig::IMGUI PkgConfig::GLFW3 OpenGL::GL
                      ${CMAKE_DL_LIBS} Threads::Threads)

add_executable(lumvar-ftp-server ${PROJECT_SOURCE_DIR}/src/main.cpp)
target_link_libraries(lumvar-ftp-server PRIVATE lumvar_window)
set_target_properties(lumvar-ftp-server PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

if(LUMVAR_BUILD_TESTS)
  # This file is read inside src/, before the top level turns testing on.
  enable_testing()
  find_package(GTest REQUIRED)
  include(GoogleTest)
  find_package(X11)

  # Headless window tests: real fonts and layout, no display and no renderer.
  file(GLOB _lumvar_window_tests CONFIGURE_DEPENDS
       ${PROJECT_SOURCE_DIR}/tests/ui/*.cpp
       ${PROJECT_SOURCE_DIR}/tests/app/window/*.cpp)
  list(FILTER _lumvar_window_tests EXCLUDE REGEX ".*/smoke_test\\.cpp$")
  add_executable(test_window ${_lumvar_window_tests})
  target_include_directories(test_window PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(test_window PRIVATE lumvar_window lumvar_test_support_core GTest::gtest GTest::gtest_main)
  gtest_discover_tests(test_window DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)

  # The real executable under a virtual X server.
  if(X11_FOUND)
    add_executable(test_window_smoke ${PROJECT_SOURCE_DIR}/tests/app/window/smoke_test.cpp)
    target_include_directories(test_window_smoke PRIVATE ${X11_INCLUDE_DIR} ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(test_window_smoke PRIVATE ${X11_LIBRARIES} PkgConfig::IMGUI lumvar_test_support_core GTest::gtest
                          GTest::gtest_main)
    target_compile_definitions(test_window_smoke PRIVATE
      LUMVAR_SERVER_EXE="$<TARGET_FILE:lumvar-ftp-server>"
      LUMVAR_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}")
    add_dependencies(test_window_smoke lumvar-ftp-server)
    gtest_discover_tests(test_window_smoke DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 RUN_SERIAL TRUE)
  endif()
endif()
