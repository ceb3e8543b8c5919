#!/usr/bin/env bash
# Installs the system packages a part of the project needs.
#
#   install-deps.sh            the build, the program and the tests
#                              (everything `make run` and `make test` need)
#   install-deps.sh --fuzz     the fuzz targets' compiler (`make fuzz`)
#   install-deps.sh --package  the Debian packaging tools (`make package`)
#   install-deps.sh --mactoolchain
#                              clang with libc++, and what GLFW's X11 back
#                              end needs to be built from source
#                              (`make mactoolchain`, Debian only: macOS's own
#                              toolchain is clang with libc++)
#
# Idempotent: when everything is present it only checks and returns.
# One package per line, so that lists merge cleanly.
set -euo pipefail

debian_base=(
  # build
  g++
  cmake
  ninja-build
  make
  pkg-config
  git
  # libraries
  libasio-dev
  libfmt-dev
  libicu-dev
  libssl-dev
  libimgui-dev
  libstb-dev
  libglfw3-dev
  libgl-dev
  libx11-dev
  fonts-dejavu-core
  fonts-noto-core
  # tests (GoogleTest and GoogleMock are separate packages on Debian)
  libgtest-dev
  libgmock-dev
  # a virtual X server for the window tests, and its OpenGL drivers; the
  # RECORD client with which they count the frames drawn
  xvfb
  libxtst-dev
  xauth
  libgl1-mesa-dri
  # a window manager, for the window tests of maximizing and restoring
  openbox
  # real FTP clients for the interoperability tests
  curl
  lftp
  python3
  rclone
  # Asio's io_uring back end (cmake -DLUMVAR_IO_URING=ON, Linux only)
  liburing-dev
)
# make fuzz: clang with its libFuzzer and sanitizer runtimes
debian_fuzz=(
  clang
  libclang-rt-dev
)
# make mactoolchain: clang with libc++, the standard library of macOS; the
# X11 development packages GLFW's X11 back end is built against (RandR,
# Xinerama, Xcursor, XInput; the shape and XKB extensions come with libx11
# and libxext)
debian_mactoolchain=(
  clang
  libc++-14-dev
  libc++abi-14-dev
  libxrandr-dev
  libxinerama-dev
  libxcursor-dev
  libxi-dev
  libxext-dev
)
# make package: dpkg-shlibdeps computes the package's dependencies
debian_package=(
  dpkg-dev
  file
)

brew_base=(
  cmake
  ninja
  pkg-config
  asio
  fmt
  icu4c
  openssl@3
  googletest
  glfw
  font-dejavu
  font-noto-sans
  curl
  lftp
  python
  rclone
)
brew_fuzz=(
  llvm
)

mode=base
case "${1:-}" in
  "") ;;
  --fuzz) mode=fuzz ;;
  --package) mode=package ;;
  --mactoolchain) mode=mactoolchain ;;
  *) echo "usage: $0 [--fuzz | --package | --mactoolchain]" >&2; exit 2 ;;
esac
case "$mode" in
  base) debian_wanted=("${debian_base[@]}"); brew_wanted=("${brew_base[@]}") ;;
  fuzz) debian_wanted=("${debian_fuzz[@]}"); brew_wanted=("${brew_fuzz[@]}") ;;
  package) debian_wanted=("${debian_package[@]}") ;;
  mactoolchain) debian_wanted=("${debian_mactoolchain[@]}") ;;
esac

install_debian() {
  local missing=()
  for p in "${debian_wanted[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
  if [ ${#missing[@]} -eq 0 ]; then
    return 0
  fi
  echo "install-deps: installing ${missing[*]}"
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

install_macos() {
  if ! command -v brew >/dev/null 2>&1; then
    echo "install-deps: Homebrew is required on macOS (https://brew.sh)" >&2
    exit 1
  fi
  if [ "$mode" = package ]; then
    echo "install-deps: packages are built on Debian only" >&2
    exit 1
  fi
  if [ "$mode" = mactoolchain ]; then
    return 0  # Xcode's clang already uses libc++
  fi
  local missing=()
  for p in "${brew_wanted[@]}"; do
    brew list --formula "$p" >/dev/null 2>&1 || brew list --cask "$p" >/dev/null 2>&1 || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "install-deps: installing ${missing[*]}"
    brew install "${missing[@]}"
  fi
}

case "$(uname -s)" in
  Linux)
    if command -v dpkg-query >/dev/null 2>&1; then install_debian
    else echo "install-deps: only Debian/Ubuntu (apt) is supported on Linux" >&2; exit 1; fi ;;
  Darwin) install_macos ;;
  *) echo "install-deps: unsupported system $(uname -s)" >&2; exit 1 ;;
esac
