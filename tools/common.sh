# Shared by tools/run and tools/test: packages, configure and build.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${TALLYRA_BUILD_DIR:-$ROOT/build}"

PACKAGES=(cmake ninja-build g++ qtbase5-dev libqt5sql5-sqlite libqt5serialport5-dev qtwebengine5-dev
          socat xvfb wrk hyperfine ccache curl python3 openssl clang-format clang libclang-rt-14-dev llvm-14 lld)

install_packages() {
    local missing=()
    for package in "${PACKAGES[@]}"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# ccache_launcher: sets up ccache (when installed) and fills the array LAUNCHER with
# the CMake option that puts it before the compiler.
ccache_launcher() {
    LAUNCHER=()
    command -v ccache >/dev/null || return 0
    export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
    # Paths relative to the checkout, so that clones and worktrees share one cache.
    export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$ROOT}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-true}"
    # The precompiled headers (cmake/TallyraPch.cmake): without these ccache passes
    # every file that uses one straight to the compiler.
    export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"
    LAUNCHER=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
}

# configure_and_build [target ...]: everything when no target is named.
configure_and_build() {
    ccache_launcher
    cmake -S "$ROOT" -B "$BUILD" -G Ninja "${LAUNCHER[@]}"
    local targets=()
    for target in "$@"; do targets+=(--target "$target"); done
    cmake --build "$BUILD" -j "$(nproc)" "${targets[@]}"
}
