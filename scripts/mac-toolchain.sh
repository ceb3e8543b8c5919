#!/usr/bin/env bash
# Builds every target and runs the whole suite the way a Mac would see the
# code, as far as Linux can: clang with libc++ (macOS's standard library),
# warnings as errors, and the releases of Asio, {fmt}, GLFW, GoogleTest and
# ImGui that Homebrew installs today, from ../shared/third_party.
#
#   mac-toolchain.sh [build folder]        (default build-mactoolchain; root)
#
# Debian's own headers of those libraries must not be reachable: an old
# header found there stands in silently for one the newer release no longer
# has, and the build proves nothing. The script therefore runs in a mount
# namespace of its own with an empty folder laid over each of them; the
# namespace, and so the hiding, ends with the script. It also has a network
# namespace of its own, so its tests' ports meet no one else's.
#
# The tests run with TMPDIR reached through a symbolic link, as on a Mac,
# where /tmp and the per-user temporary folder lie behind /private.
#
# MAC_TOOLCHAIN_CMAKE_ARGS adds configure arguments (a compiler launcher, say).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$root/build-mactoolchain}")
third_party=$(realpath -m "${LUMVAR_THIRD_PARTY:-$root/../shared/third_party}")
jobs=${JOBS:-$(nproc)}

asio=$third_party/asio-1.38.2
fmt=$third_party/fmt-12.1.0
glfw=$third_party/glfw-3.4
googletest=$third_party/googletest-1.18.0
imgui=$third_party/imgui-1.92.9b
for dir in "$asio" "$fmt" "$glfw" "$googletest" "$imgui"; do
  [ -d "$dir" ] || { echo "mac-toolchain: $dir is missing (see ../shared/third_party/README.md)" >&2; exit 1; }
done

if [ "${LUMVAR_MAC_TOOLCHAIN_NAMESPACE:-}" != 1 ]; then
  [ "$(id -u)" = 0 ] || { echo "mac-toolchain: needs root (a private mount namespace)" >&2; exit 1; }
  exec env LUMVAR_MAC_TOOLCHAIN_NAMESPACE=1 unshare --mount --net --propagation private "$0" "$@"
fi
ip link set lo up

# ------------------------------------------------------------ hide Debian's copies
mkdir -p "$build/hidden"
empty_dir=$build/hidden/empty
empty_file=$build/hidden/empty.hpp
mkdir -p "$empty_dir"
: >"$empty_file"
for path in /usr/include/asio /usr/include/fmt /usr/include/GLFW /usr/include/gtest /usr/include/gmock \
            /usr/include/imgui; do
  if [ -d "$path" ]; then mount --bind "$empty_dir" "$path"; fi
done
if [ -f /usr/include/asio.hpp ]; then mount --bind "$empty_file" /usr/include/asio.hpp; fi
for probe in /usr/include/asio/experimental/as_tuple.hpp /usr/include/fmt/core.h /usr/include/GLFW/glfw3.h; do
  if [ -e "$probe" ]; then echo "mac-toolchain: $probe is still reachable" >&2; exit 1; fi
done
echo "mac-toolchain: Debian's Asio, fmt, GLFW, GoogleTest and ImGui headers hidden"

# ------------------------------------------------------------ GLFW 3.4
# Built from its sources (its X11 back end here; Cocoa on a Mac) and
# installed into the build folder, where pkg-config finds it first.
glfw_prefix=$build/third_party/glfw
if [ ! -f "$glfw_prefix/.installed" ]; then
  cmake -S "$glfw" -B "$build/third_party/glfw-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_COMPILER=clang -DBUILD_SHARED_LIBS=ON -DGLFW_BUILD_WAYLAND=OFF -DGLFW_BUILD_X11=ON \
    -DGLFW_BUILD_EXAMPLES=OFF -DGLFW_BUILD_TESTS=OFF -DGLFW_BUILD_DOCS=OFF -DGLFW_INSTALL=ON \
    -DCMAKE_INSTALL_PREFIX="$glfw_prefix" >/dev/null
  cmake --build "$build/third_party/glfw-build" -j "$jobs"
  cmake --install "$build/third_party/glfw-build" >/dev/null
  touch "$glfw_prefix/.installed"
fi

# ------------------------------------------------------------ the project
# Optimised a little and without debug information, so that it builds
# quickly on two cores.
# shellcheck disable=SC2086  # the extra arguments are split on purpose
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DLUMVAR_LIBCXX=ON \
  -DCMAKE_CXX_FLAGS=-Werror -DCMAKE_CXX_FLAGS_RELEASE="-O1 -DNDEBUG" \
  -DLUMVAR_ASIO_INCLUDE_DIR="$asio/include" \
  -DLUMVAR_FMT_INCLUDE_DIR="$fmt/include" \
  -DLUMVAR_GTEST_SOURCE_DIR="$googletest" \
  -DLUMVAR_IMGUI_SOURCE_DIR="$imgui" \
  -DCMAKE_PREFIX_PATH="$glfw_prefix" \
  ${MAC_TOOLCHAIN_CMAKE_ARGS:-}
python3 "$root/scripts/check-info-plist.py" "$build"
# The build must have taken GLFW 3.4, not the system's 3.3.
grep -q "^GLFW3_VERSION:INTERNAL=3.4" "$build/CMakeCache.txt" ||
  { echo "mac-toolchain: the build did not pick GLFW 3.4" >&2; exit 1; }

cmake --build "$build" -j "$jobs"

# ------------------------------------------------------------ the suite
tmp_real=$(mktemp -d /tmp/lumvar-mac-tmp-real.XXXXXX)
tmp_link=$tmp_real.link
ln -s "$tmp_real" "$tmp_link"
trap 'rm -rf "$tmp_real" "$tmp_link"' EXIT
cd "$build"
TMPDIR=$tmp_link ctest --output-on-failure --timeout 300 -j "$jobs" ${CTEST_ARGS:-}
