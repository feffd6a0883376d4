#!/bin/bash
# One entry point for building, trying and testing Vantrel on Debian.
#   ./build.sh run    install what is missing, build Vantrel.exe and the ID server
#                     and run the demo (tools/demo) inside a private network
#                     namespace: a host and a viewer that reaches it by ID
#                     (./build.sh run ARGS... runs Vantrel.exe ARGS... there instead)
#   ./build.sh test   install what is missing, build both builds and run every test
#   ./build.sh bench  build the benchmarks (native, -O2) and run them inside
#                     tools/in-netns
# FUZZ_SECONDS sets how long `test` runs each fuzz target (default 15).
set -euo pipefail
cd "$(dirname "$0")"
top=$PWD
jobs=$(nproc)

packages=(cmake ninja-build g++ libgtest-dev libbenchmark-dev libssl-dev zlib1g-dev
          g++-mingw-w64-x86-64-posix wine wine64 xvfb x11-utils imagemagick
          iproute2 util-linux python3 clang-16 libclang-rt-16-dev
          gstreamer1.0-plugins-bad x264 libyuv-dev rapidjson-dev openssl)

install_packages() {
  local missing=()
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# The native build's end-to-end tests run the Windows build's programs, so
# `test` builds both before it runs any of them.
build_native() {
  cmake -S . -B build/native -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTREL_SANITIZE=ON \
        -DVANTREL_WINDOWS_BUILD="$top/build/windows" >/dev/null
  cmake --build build/native -j "$jobs"
}

build_windows() {
  cmake -S . -B build/windows -G Ninja -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64.cmake" \
        -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build/windows -j "$jobs"
}

# `run` needs only the program (and the demo's desk window), not the tests.
build_for_run() {  # build_for_run TARGET...
  cmake -S . -B build/windows -G Ninja -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64.cmake" \
        -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build/windows -j "$jobs" --target "$@"
}

build_bench() {
  cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTREL_TESTS=OFF -DVANTREL_BENCH=ON >/dev/null
  cmake --build build/bench -j "$jobs"
}

case "${1:-}" in
  run)
    install_packages
    shift
    if [ $# -gt 0 ]; then
      build_for_run Vantrel
      exec tools/in-netns wine build/windows/Vantrel.exe "$@"
    fi
    build_for_run Vantrel e2e_desk
    # The demo's ID server: only this target of the native build.
    cmake -S . -B build/native -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTREL_SANITIZE=ON \
          -DVANTREL_WINDOWS_BUILD="$top/build/windows" >/dev/null
    cmake --build build/native -j "$jobs" --target vantrel-idserver
    exec tools/in-netns tools/demo
    ;;
  test)
    install_packages
    build_native
    build_windows
    build_bench
    # One non-Release Windows configuration with the default generator, so a
    # link that only works when optimised cannot come back unnoticed.
    cmake -S . -B build/windows-debug -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64.cmake" \
          -DCMAKE_BUILD_TYPE=Debug -DVANTREL_TESTS=OFF >/dev/null
    cmake --build build/windows-debug --target Vantrel -j "$jobs"
    echo "== native tests"
    tools/in-netns ctest --test-dir build/native --output-on-failure -j "$jobs"
    echo "== Windows tests under Wine"
    tools/in-netns ctest --test-dir build/windows --output-on-failure -j "$jobs"
    echo "== fuzzing, briefly"
    tools/run-fuzz "${FUZZ_SECONDS:-15}"
    ;;
  bench)
    install_packages
    build_bench
    # Some open loopback sockets: like everything that may touch a network,
    # they run inside tools/in-netns.
    exec tools/in-netns bash -c \
        'rc=0; for b in build/bench/*_bench; do [ -x "$b" ] || continue; "$b" || rc=1; done; exit $rc'
    ;;
  *)
    echo "usage: ./build.sh run|test|bench" >&2
    exit 2
    ;;
esac
