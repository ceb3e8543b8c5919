# The window toolkit as one target, lumvar_imgui, from one of three places:
#
#   LUMVAR_IMGUI_SOURCE_DIR set   a local source tree, on any system (offline
#                                 builds, and the check of the newer release)
#   macOS                         the pinned release fetched at configure time
#   elsewhere                     the system's libimgui-dev (pkg-config imgui)
#
# Built from source, the target holds the core files and the GLFW + OpenGL 3
# back ends the window uses; the system package ships those back ends inside
# its library and their headers under <include>/backends.

set(LUMVAR_IMGUI_SOURCE_DIR "" CACHE PATH
    "ImGui source tree to build the window toolkit from (empty: the default for this system)")
# A tag can be moved; the commit cannot.
set(LUMVAR_IMGUI_GIT_REPOSITORY "https://github.com/ocornut/imgui.git")
set(LUMVAR_IMGUI_GIT_COMMIT "f1cc2ae15e53a861a874c3034aae6798fde194ab")  # v1.92.9b

if(TARGET lumvar_imgui)
  return()
endif()

function(_lumvar_imgui_from_source dir)
  if(NOT EXISTS "${dir}/imgui.h" OR NOT EXISTS "${dir}/backends/imgui_impl_glfw.cpp")
    message(FATAL_ERROR "${dir} is not an ImGui source tree (imgui.h, backends/)")
  endif()
  pkg_check_modules(GLFW3 REQUIRED IMPORTED_TARGET glfw3)
  add_library(lumvar_imgui STATIC
    ${dir}/imgui.cpp ${dir}/imgui_draw.cpp ${dir}/imgui_tables.cpp ${dir}/imgui_widgets.cpp
    ${dir}/backends/imgui_impl_glfw.cpp ${dir}/backends/imgui_impl_opengl3.cpp)
  # SYSTEM: the toolkit's own warnings are not ours to fix, and -Werror
  # builds must not fail on them.
  target_include_directories(lumvar_imgui SYSTEM PUBLIC ${dir} ${dir}/backends)
  target_compile_options(lumvar_imgui PRIVATE -w)
  target_link_libraries(lumvar_imgui PUBLIC PkgConfig::GLFW3 ${CMAKE_DL_LIBS})
  message(STATUS "ImGui: built from ${dir}")
endfunction()

if(LUMVAR_IMGUI_SOURCE_DIR)
  _lumvar_imgui_from_source("${LUMVAR_IMGUI_SOURCE_DIR}")
elseif(APPLE)
  # Homebrew's imgui is the core alone (no back ends, no pkg-config file).
  include(FetchContent)
  FetchContent_Declare(lumvar_imgui_source
    GIT_REPOSITORY ${LUMVAR_IMGUI_GIT_REPOSITORY}
    GIT_TAG ${LUMVAR_IMGUI_GIT_COMMIT}
    GIT_SHALLOW FALSE)
  # The release has no CMakeLists.txt: this only downloads it.
  FetchContent_MakeAvailable(lumvar_imgui_source)
  _lumvar_imgui_from_source("${lumvar_imgui_source_SOURCE_DIR}")
else()
  pkg_check_modules(IMGUI REQUIRED IMPORTED_TARGET imgui)
  add_library(lumvar_imgui INTERFACE)
  target_include_directories(lumvar_imgui INTERFACE ${IMGUI_INCLUDEDIR}/backends)
  target_link_libraries(lumvar_imgui INTERFACE PkgConfig::IMGUI)
  message(STATUS "ImGui: system package ${IMGUI_VERSION}")
endif()

# The image decoder (the window icon) and encoder (the tests' screenshots),
# lumvar_stb: Debian's libstb, or on macOS, where Homebrew has no such
# formula, the headers fetched at a pinned commit with the decoder compiled
# here. The toolkit itself carries its own copies of what it needs.
set(LUMVAR_STB_GIT_REPOSITORY "https://github.com/nothings/stb.git")
set(LUMVAR_STB_GIT_COMMIT "f4a71b13373436a2866c5d68f8f80ac6f0bc1ffe")
if(APPLE)
  include(FetchContent)
  FetchContent_Declare(lumvar_stb_source
    GIT_REPOSITORY ${LUMVAR_STB_GIT_REPOSITORY}
    GIT_TAG ${LUMVAR_STB_GIT_COMMIT}
    GIT_SHALLOW FALSE)
  FetchContent_MakeAvailable(lumvar_stb_source)
  set(_lumvar_stb_impl "${CMAKE_CURRENT_BINARY_DIR}/generated/stb_image_impl.cpp")
  file(CONFIGURE OUTPUT "${_lumvar_stb_impl}"
       CONTENT "#define STB_IMAGE_IMPLEMENTATION\n#include <stb_image.h>\n")
  add_library(lumvar_stb STATIC "${_lumvar_stb_impl}")
  target_include_directories(lumvar_stb SYSTEM PUBLIC ${lumvar_stb_source_SOURCE_DIR})
  target_compile_options(lumvar_stb PRIVATE -w)
else()
  pkg_check_modules(STB REQUIRED IMPORTED_TARGET stb)
  add_library(lumvar_stb INTERFACE)
  target_link_libraries(lumvar_stb INTERFACE PkgConfig::STB)
endif()
