# The window: the drawing layer (src/ui) with the fonts compiled into it, the
# window shell (src/shell) with the window icon, and the executable. Read from
# src/CMakeLists.txt, whose lumvar_layer makes both libraries.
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

include(${PROJECT_SOURCE_DIR}/cmake/Imgui.cmake)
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

# lumvar_embed(<target> <file>|<symbol>...) compiles each file's bytes into
# <target> as lumvar::embedded::<symbol>.
set(_lumvar_window_cmake "${CMAKE_CURRENT_LIST_FILE}")
function(lumvar_embed target)
  foreach(entry IN LISTS ARGN)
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
    target_sources(${target} PRIVATE "${output}")
    # Each file is one long string literal; clang's -Wpedantic warns past 64 KiB.
    set_source_files_properties("${output}" PROPERTIES COMPILE_OPTIONS -Wno-overlength-strings)
  endforeach()
endfunction()

lumvar_layer(ui
  SOURCES activity_panel.cpp control_panel.cpp fonts.cpp imgui_compat.cpp layout.cpp text_wrap.cpp theme.cpp
          transfers_panel.cpp users_panel.cpp widgets.cpp
  LINKS lumvar_app lumvar_imgui)
lumvar_embed(lumvar_ui
  "${LUMVAR_FONT_SANS_DIR}/NotoSans-Regular.ttf|font_regular"
  "${LUMVAR_FONT_SANS_DIR}/NotoSans-Bold.ttf|font_bold"
  "${LUMVAR_FONT_MONO_DIR}/DejaVuSansMono.ttf|font_mono")

lumvar_layer(shell
  SOURCES creation.cpp frame.cpp frame_wake.cpp key_queue.cpp show_window.cpp url_opener.cpp window_icon.cpp window_shell.cpp
  LINKS lumvar_ui lumvar_stb PkgConfig::GLFW3 OpenGL::GL ${CMAKE_DL_LIBS})
if(NOT APPLE)
  # The shell maps its window itself under X (shell/show_window.cpp).
  find_package(X11 REQUIRED)
  target_link_libraries(lumvar_shell PRIVATE X11::X11)
endif()
# The window's icon, decoded at start (shell/window_icon.cpp).
lumvar_embed(lumvar_shell "${PROJECT_SOURCE_DIR}/dist/linux/lumvar-ftp-server.png|window_icon_png")

add_executable(lumvar-ftp-server ${PROJECT_SOURCE_DIR}/src/main.cpp)
target_link_libraries(lumvar-ftp-server PRIVATE lumvar_shell)
set_target_properties(lumvar-ftp-server PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
