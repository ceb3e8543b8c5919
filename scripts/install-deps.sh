#!/usr/bin/env bash
# Installs every system package the build, the program and the tests need.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

debian_packages=(
  g++ cmake ninja-build make pkg-config git
  libasio-dev libfmt-dev libicu-dev libssl-dev
  libgtest-dev
  libimgui-dev libstb-dev libglfw3-dev libgl-dev libx11-dev
  fonts-dejavu-core fonts-noto-core
  xvfb xauth libgl1-mesa-dri openbox
  curl lftp python3 rclone
  # make fuzz: clang with its libFuzzer and sanitizer runtimes
  clang libclang-rt-14-dev
)

brew_packages=(
  cmake ninja pkg-config asio fmt icu4c openssl@3 googletest glfw imgui
  font-dejavu font-noto-sans curl lftp python
)

install_debian() {
  local missing=()
  for p in "${debian_packages[@]}"; do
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
  local missing=()
  for p in "${brew_packages[@]}"; do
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
